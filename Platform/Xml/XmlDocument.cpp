#include "Platform/Xml/XmlDocument.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <memory>
#include <mutex>

namespace nadrel::xml {
namespace {

std::string xmlErrorDescription(XmlError::Case errorCase) {
    switch (errorCase) {
        case XmlError::Case::malformed: return "The document is not well-formed XML.";
        case XmlError::Case::tooLarge: return "The document is larger than allowed.";
        case XmlError::Case::documentType: return "The document declares a document type, which is not allowed.";
        case XmlError::Case::tooComplex: return "The document has more elements or nesting than allowed.";
    }
    return "The document could not be read.";
}

struct XmlDocFree {
    void operator()(xmlDoc* document) const noexcept { xmlFreeDoc(document); }
};

std::string xmlText(const xmlChar* text) { return text ? std::string(reinterpret_cast<const char*>(text)) : std::string(); }

void copyXmlElement(const xmlNode* node, XmlElement& out, std::size_t depth, std::size_t& elements,
                    const XmlLimits& limits) {
    if (depth > limits.maxDepth || ++elements > limits.maxElements) throw XmlError(XmlError::Case::tooComplex);
    out.name = xmlText(node->name);
    for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
        xmlChar* value = xmlNodeGetContent(reinterpret_cast<const xmlNode*>(attribute));
        out.attributes.emplace_back(xmlText(attribute->name), xmlText(value));
        xmlFree(value);
    }
    for (const xmlNode* child = node->children; child; child = child->next) {
        switch (child->type) {
            case XML_ELEMENT_NODE:
                copyXmlElement(child, out.children.emplace_back(), depth + 1, elements, limits);
                break;
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
                out.text += xmlText(child->content);
                break;
            case XML_ENTITY_REF_NODE:
                throw XmlError(XmlError::Case::documentType);
            default:
                break;
        }
    }
}

}  // namespace

XmlError::XmlError(Case errorCase) : Error(xmlErrorDescription(errorCase)), case_(errorCase) {}

const XmlElement* XmlElement::child(std::string_view childName) const noexcept {
    for (const auto& element : children) {
        if (element.name == childName) return &element;
    }
    return nullptr;
}

const std::string* XmlElement::attribute(std::string_view attributeName) const noexcept {
    for (const auto& [key, value] : attributes) {
        if (key == attributeName) return &value;
    }
    return nullptr;
}

XmlElement parseXml(std::string_view text, const XmlLimits& limits) {
    if (text.size() > limits.maxBytes || text.size() > static_cast<std::size_t>(INT_MAX)) {
        throw XmlError(XmlError::Case::tooLarge);
    }
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });
    // NONET: never fetch anything; no NOENT, DTDLOAD or HUGE: entities stay
    // unexpanded and libxml2's own size limits hold.
    constexpr int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS;
    std::unique_ptr<xmlDoc, XmlDocFree> document(
        xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, options));
    if (!document) throw XmlError(XmlError::Case::malformed);
    if (document->intSubset || document->extSubset) throw XmlError(XmlError::Case::documentType);
    const xmlNode* root = xmlDocGetRootElement(document.get());
    if (!root) throw XmlError(XmlError::Case::malformed);
    XmlElement element;
    std::size_t elements = 0;
    copyXmlElement(root, element, 1, elements, limits);
    return element;
}

}  // namespace nadrel::xml
