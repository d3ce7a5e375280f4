/*
 * Tests the toast XML for the Windows notifier. build_toast_document makes a toast, visual,
 * binding tree holding two text elements, and its template depends on the Windows major version.
 * serialize_xml writes the tree with escaped text and attributes, and toast_texts reads the title
 * and body back. XmlNode is also tested alone for attribute replacement, inner text and missing
 * parts.
 */
#include "background/toast_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velm {
namespace {

// One case: windows_major_version picks the template, and xml is the exact serialization expected.
struct DocumentCase {
    const char* name;
    std::string title;
    std::string body;
    unsigned windows_major_version;
    std::string xml;
};

TEST(ToastDocument, IsExactlyTheToastTreeWithEscapedTexts) {
    const std::vector<DocumentCase> cases = {
        {"updates", "2 quor app updates available", "quor Velm 1.4.0, Notes 2.1.0", 10,
         R"(<toast><visual><binding template="ToastGeneric"><text id="1">2 quor app updates available</text>)"
         R"(<text id="2">quor Velm 1.4.0, Notes 2.1.0</text></binding></visual></toast>)"},
        {"markup characters stay text", "Tom & Jerry <b>\"hi\"</b>", "a < b > c & 'd'", 10,
         R"(<toast><visual><binding template="ToastGeneric"><text id="1">Tom &amp; Jerry &lt;b&gt;"hi"&lt;/b&gt;</text>)"
         R"(<text id="2">a &lt; b &gt; c &amp; 'd'</text></binding></visual></toast>)"},
        {"an empty body keeps its element", "Title", "", 10,
         R"(<toast><visual><binding template="ToastGeneric"><text id="1">Title</text><text id="2"/></binding></visual></toast>)"},
        {"both empty", "", "", 10,
         R"(<toast><visual><binding template="ToastGeneric"><text id="1"/><text id="2"/></binding></visual></toast>)"},
        {"an older Windows", "T", "B", 6,
         R"(<toast><visual><binding template="ToastText04"><text id="1">T</text><text id="2">B</text></binding></visual></toast>)"},
        {"line breaks and other scripts", "ü\nx", "名前\tz", 10,
         "<toast><visual><binding template=\"ToastGeneric\"><text id=\"1\">ü\nx</text>"
         "<text id=\"2\">名前\tz</text></binding></visual></toast>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const XmlNode toast = build_toast_document(c.title, c.body, c.windows_major_version);
        // Text escapes &, < and > but keeps double quotes and apostrophes. An empty text is
        // written as a self-closed element, and newlines, tabs and non-Latin scripts pass through
        // unchanged.
        EXPECT_EQ(serialize_xml(toast), c.xml);
        // What the notifier is handed back is the texts as given, not their markup.
        const ToastTexts texts = toast_texts(toast);
        EXPECT_EQ(texts.title, c.title);
        EXPECT_EQ(texts.body, c.body);
    }
}

// Versions up to 6, including 0, get ToastText04; 7 and later get ToastGeneric.
TEST(ToastDocument, TemplateFollowsTheMajorVersion) {
    const std::vector<std::pair<unsigned, std::string>> cases = {{0, "ToastText04"},
                                                                 {6, "ToastText04"},
                                                                 {7, "ToastGeneric"},
                                                                 {10, "ToastGeneric"},
                                                                 {11, "ToastGeneric"}};
    for (const auto& [version, expected] : cases) EXPECT_EQ(toast_template_for(version), expected) << version;
}

// Setting an existing attribute again changes its value in place, so a still comes before b.
// Inside attribute values the double quote is also escaped, and attribute() gives back the
// unescaped text, or nullopt for an absent name.
TEST(XmlNode, AttributeValuesAreEscapedAndReplacedInPlace) {
    XmlNode node = XmlNode::element("e");
    node.set_attribute("a", "1");
    node.set_attribute("b", R"(x"y<z>&)");
    node.set_attribute("a", "2");
    EXPECT_EQ(serialize_xml(node), R"(<e a="2" b="x&quot;y&lt;z&gt;&amp;"/>)");
    EXPECT_EQ(node.attribute("b"), R"(x"y<z>&)");
    EXPECT_EQ(node.attribute("c"), std::nullopt);
}

// inner_text joins the text of all descendants in order. set_inner_text drops every child, element
// or text, and an empty string leaves no children, so the node is written self-closed.
TEST(XmlNode, InnerTextReplacesEveryChild) {
    XmlNode node = XmlNode::element("p");
    node.append_child(XmlNode::element("child")).set_inner_text("old");
    node.append_child(XmlNode::text("tail"));
    EXPECT_EQ(node.inner_text(), "oldtail");
    EXPECT_EQ(serialize_xml(node), "<p><child>old</child>tail</p>");
    node.set_inner_text("new & fresh");
    EXPECT_EQ(serialize_xml(node), "<p>new &amp; fresh</p>");
    node.set_inner_text("");
    EXPECT_TRUE(node.children().empty());
    EXPECT_EQ(serialize_xml(node), "<p/>");
}

// With no visual and binding under the toast the title is empty. With only the text whose id is 2,
// the body is read and the title stays empty.
TEST(ToastTexts, MissingPartsGiveEmptyTexts) {
    XmlNode toast = XmlNode::element("toast");
    EXPECT_EQ(toast_texts(toast).title, "");
    XmlNode& binding = toast.append_child(XmlNode::element("visual")).append_child(XmlNode::element("binding"));
    XmlNode body = XmlNode::element("text");
    body.set_attribute("id", "2");
    body.set_inner_text("only the body");
    binding.append_child(std::move(body));
    const ToastTexts texts = toast_texts(toast);
    EXPECT_EQ(texts.title, "");
    EXPECT_EQ(texts.body, "only the body");
}

}  // namespace
}  // namespace velm
