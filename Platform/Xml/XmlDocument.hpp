#pragma once

#include "Platform/Errors/Error.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nadrel::xml {

/// One element of a parsed document, copied out of the parser's tree.
struct XmlElement {
    std::string name;  // local name, without a namespace prefix
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;  // the element's own text and CDATA, concatenated
    std::vector<XmlElement> children;

    /// The first child element of that name, or null.
    const XmlElement* child(std::string_view childName) const noexcept;
    /// The attribute's value, or null.
    const std::string* attribute(std::string_view attributeName) const noexcept;
};

/// Why a document was refused. Fixed English descriptions.
class XmlError final : public Error {
public:
    enum class Case { malformed, tooLarge, documentType, tooComplex };
    explicit XmlError(Case errorCase);
    Case errorCase() const noexcept { return case_; }

private:
    Case case_;
};

/// Bounds on a document from outside.
struct XmlLimits {
    std::size_t maxBytes = 1024 * 1024;
    std::size_t maxDepth = 32;
    std::size_t maxElements = 10000;
};

/// Parses a whole document with libxml2 for data only: no network access,
/// no external or internal document type (a DOCTYPE is refused, so no entity
/// can be declared or expanded), limits checked before and during the copy.
/// Throws XmlError.
XmlElement parseXml(std::string_view text, const XmlLimits& limits = {});

}  // namespace nadrel::xml
