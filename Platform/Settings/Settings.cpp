#include "Platform/Settings/Settings.hpp"

#include <atomic>
#include <vector>

namespace nadrel {

Settings::Settings() : observers_(std::make_shared<Observers>()) {}

void Settings::set(const std::string& key, SettingValue value) {
    store(key, value);
    notify(key);
}

void Settings::remove(const std::string& key) {
    erase(key);
    notify(key);
}

Settings::Subscription Settings::observe(const std::string& key, Observer observer) {
    std::uint64_t id = 0;
    {
        MutexLock lock(observers_->mutex);
        id = ++observers_->nextId;
        observers_->byKey.emplace(key, std::make_pair(id, std::move(observer)));
    }
    std::weak_ptr<Observers> weak = observers_;
    return Subscription(observers_, [weak, key, id] {
        auto observers = weak.lock();
        if (!observers) return;
        MutexLock lock(observers->mutex);
        auto [begin, end] = observers->byKey.equal_range(key);
        for (auto it = begin; it != end; ++it) {
            if (it->second.first == id) {
                observers->byKey.erase(it);
                return;
            }
        }
    });
}

void Settings::notify(const std::string& key) {
    std::vector<Observer> toCall;
    {
        MutexLock lock(observers_->mutex);
        auto [begin, end] = observers_->byKey.equal_range(key);
        for (auto it = begin; it != end; ++it) toCall.push_back(it->second.second);
    }
    for (auto& observer : toCall) observer(key);
}

std::optional<SettingValue> MemorySettings::value(const std::string& key) const {
    MutexLock lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void MemorySettings::store(const std::string& key, const SettingValue& value) {
    MutexLock lock(mutex_);
    values_[key] = value;
}

void MemorySettings::erase(const std::string& key) {
    MutexLock lock(mutex_);
    values_.erase(key);
}

namespace {

std::shared_ptr<Settings>& slot() {
    static std::shared_ptr<Settings> settings = std::make_shared<MemorySettings>();
    return settings;
}

std::mutex& slotMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

Settings& defaultSettings() {
    std::lock_guard lock(slotMutex());
    return *slot();
}

void setDefaultSettings(std::shared_ptr<Settings> settings) {
    std::lock_guard lock(slotMutex());
    slot() = settings ? std::move(settings) : std::make_shared<MemorySettings>();
}

}  // namespace nadrel
