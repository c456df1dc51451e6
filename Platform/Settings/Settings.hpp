#pragma once

#include "Platform/Concurrency/Mutex.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace nadrel {

/// A typed settings value, one of the kinds user defaults hold.
using SettingValue =
    std::variant<bool, std::int64_t, double, std::string, std::vector<std::string>, std::vector<std::uint8_t>>;

/// The user's settings: one value per dotted key, with change notifications
/// per key. Thread-safe. Typed readers give none when the key is absent or
/// holds a value of another kind; they never convert between kinds.
class Settings {
public:
    using Observer = std::function<void(const std::string& key)>;

    /// Ends the observation when destroyed.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(std::weak_ptr<void> owner, std::function<void()> cancel)
            : owner_(std::move(owner)), cancel_(std::move(cancel)) {}
        ~Subscription() { reset(); }
        Subscription(Subscription&& other) noexcept = default;
        Subscription& operator=(Subscription&& other) noexcept {
            reset();
            owner_ = std::move(other.owner_);
            cancel_ = std::move(other.cancel_);
            return *this;
        }
        void reset() {
            if (cancel_ && !owner_.expired()) cancel_();
            cancel_ = nullptr;
        }

    private:
        std::weak_ptr<void> owner_;
        std::function<void()> cancel_;
    };

    Settings();
    virtual ~Settings() = default;

    virtual std::optional<SettingValue> value(const std::string& key) const = 0;
    /// Stores the value and notifies the key's observers (on the caller's
    /// thread, after the value is stored).
    void set(const std::string& key, SettingValue value);
    void remove(const std::string& key);

    std::optional<bool> boolValue(const std::string& key) const { return typed<bool>(key); }
    std::optional<std::int64_t> intValue(const std::string& key) const { return typed<std::int64_t>(key); }
    std::optional<double> doubleValue(const std::string& key) const { return typed<double>(key); }
    std::optional<std::string> stringValue(const std::string& key) const { return typed<std::string>(key); }
    std::optional<std::vector<std::string>> stringListValue(const std::string& key) const {
        return typed<std::vector<std::string>>(key);
    }
    std::optional<std::vector<std::uint8_t>> dataValue(const std::string& key) const {
        return typed<std::vector<std::uint8_t>>(key);
    }

    [[nodiscard]] Subscription observe(const std::string& key, Observer observer);

protected:
    virtual void store(const std::string& key, const SettingValue& value) = 0;
    virtual void erase(const std::string& key) = 0;

private:
    template <typename T>
    std::optional<T> typed(const std::string& key) const {
        auto stored = value(key);
        if (!stored) return std::nullopt;
        if (auto* typedValue = std::get_if<T>(&*stored)) return std::move(*typedValue);
        return std::nullopt;
    }
    void notify(const std::string& key);

    struct Observers {
        Mutex mutex;
        std::multimap<std::string, std::pair<std::uint64_t, Observer>> byKey GUARDED_BY(mutex);
        std::uint64_t nextId GUARDED_BY(mutex) = 0;
    };
    std::shared_ptr<Observers> observers_;
};

/// Settings kept in memory: the test double, and the default until the
/// program installs the file-backed store.
class MemorySettings final : public Settings {
public:
    std::optional<SettingValue> value(const std::string& key) const override;

protected:
    void store(const std::string& key, const SettingValue& value) override;
    void erase(const std::string& key) override;

private:
    mutable Mutex mutex_;
    std::map<std::string, SettingValue> values_ GUARDED_BY(mutex_);
};

/// The process-wide settings ("the user defaults").
Settings& defaultSettings();
/// Replaces the process-wide settings; the program installs the file-backed
/// store at start, tests install their own.
void setDefaultSettings(std::shared_ptr<Settings> settings);

}  // namespace nadrel
