/*
 * Supplies the store's clock, its log line and its row identifiers.
 */
#include "MusicKnowledgeSQLite/KnowledgeStoreSupport.hpp"

#include "MusicKnowledgeCore/StableKnowledgeID.hpp"
#include "Platform/Log/LogSink.hpp"

#include <chrono>

namespace nadrel::knowledge::storesupport {

double nowSeconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

void log(std::string_view message) noexcept {
    // Building the line can throw when memory runs out, which would end the program if it left
    // this noexcept function.
    try {
        std::string line = "[knowledge] ";
        line += message;
        nadrel::log::write("com.tarv.nadrel", "runtime", line);
    } catch (...) {
        // Diagnostics never fail the operation that writes them.
    }
}

Uuid entityTagRowID(const Uuid& generationID, const KnowledgeEntityRef& entity, const Uuid& tagID) {
    std::string key = "entity-tag:";
    key += generationID.toString();
    key += ':';
    key += rawValue(entity.kind);
    key += ':';
    key += entity.id;
    key += ':';
    key += tagID.toString();
    // Type and version are fixed, so the hashed text starts "sorvan.tag.v1:other:entity-tag:"
    // whatever taxonomy version the generation uses.
    return StableKnowledgeID::tagID(key, KnowledgeTagType::other, 1);
}

}  // namespace nadrel::knowledge::storesupport
