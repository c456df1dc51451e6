/*
 * Runs parseXml on one good document and a table of bad ones. Good input becomes a tree whose
 * lookups return null for a missing name, and bad input throws an XmlError whose case tells broken
 * syntax, a document type, and excess size or complexity apart.
 */
#include "Platform/Xml/XmlDocument.hpp"

#include <gtest/gtest.h>

namespace nadrel::xml {
namespace {

TEST(XmlDocumentParse, CopiesElementsAttributesAndText) {
    const auto root = parseXml(R"(<?xml version="1.0"?>
<updates a="1"><release version="1.2.0" page="https://x/&amp;y"/><note><![CDATA[<b>]]> &lt;tail</note></updates>)");
    EXPECT_EQ(root.name, "updates");
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(*root.children[0].attribute("page"), "https://x/&y");
    // Text joins the CDATA content "<b>", the space and the decoded "&lt;tail" into one string.
    EXPECT_EQ(root.child("note")->text, "<b> <tail");
    EXPECT_EQ(root.child("missing"), nullptr);
    EXPECT_EQ(root.attribute("b"), nullptr);
}

TEST(XmlDocumentParse, RefusesBadAndHostileDocuments) {
    struct Row {
        const char* name;
        std::string text;
        XmlError::Case expected;
    };
    // Both generated documents are well formed, so only a limit can refuse them: 40 nested levels
    // here, and 10,001 children plus the root below.
    std::string deep;
    for (int i = 0; i < 40; ++i) deep += "<a>";
    for (int i = 0; i < 40; ++i) deep += "</a>";
    std::string wide = "<r>";
    for (int i = 0; i < 10001; ++i) wide += "<e/>";
    wide += "</r>";
    // The last row is only spaces, which would be malformed if parsed; expecting tooLarge shows
    // that size is judged first.
    const Row rows[] = {
        {"empty", "", XmlError::Case::malformed},
        {"unclosed", "<updates><release></updates>", XmlError::Case::malformed},
        {"not XML", "{\"json\": true}", XmlError::Case::malformed},
        {"entity expansion", R"(<!DOCTYPE r [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]><r>&b;</r>)",
         XmlError::Case::documentType},
        {"external entity", R"(<!DOCTYPE r [<!ENTITY x SYSTEM "file:///etc/passwd">]><r>&x;</r>)",
         XmlError::Case::documentType},
        {"external DTD", R"(<!DOCTYPE r SYSTEM "http://127.0.0.1:1/x.dtd"><r/>)", XmlError::Case::documentType},
        {"undeclared entity", "<r>&nope;</r>", XmlError::Case::malformed},
        {"too deep", deep, XmlError::Case::tooComplex},
        {"too many elements", wide, XmlError::Case::tooComplex},
        {"too large", std::string(1024 * 1024 + 1, ' '), XmlError::Case::tooLarge},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            (void)parseXml(row.text);
            // This failure is not fatal, so the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const XmlError& error) {
            EXPECT_EQ(error.errorCase(), row.expected) << error.what();
        }
    }
}

}  // namespace
}  // namespace nadrel::xml
