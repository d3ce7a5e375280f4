#pragma once

// The toast's XML document, built node by node by a DOM of our own (the
// desktop stand-in has no XML DOM to lend), and its text form. Texts are
// kept as given and escaped only when the document is written out, so
// nothing of a title or body is ever taken as markup. Plain values; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velm {

// An element or a text node.
class XmlNode {
public:
    static XmlNode element(std::string name);
    static XmlNode text(std::string content);

    bool is_element() const { return is_element_; }
    // The element's name; empty for a text node.
    const std::string& name() const { return name_; }
    // The text node's content; empty for an element.
    const std::string& content() const { return content_; }

    // Sets or replaces an attribute; attributes keep the order they were first set in.
    void set_attribute(std::string name, std::string value);
    std::optional<std::string> attribute(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& attributes() const { return attributes_; }

    // Replaces the children with one text node holding `text` (none when it is empty).
    void set_inner_text(std::string text);
    // The concatenated text of every text node below.
    std::string inner_text() const;

    XmlNode& append_child(XmlNode child);
    const std::vector<XmlNode>& children() const { return children_; }

private:
    XmlNode(bool is_element, std::string name, std::string content);

    bool is_element_;
    std::string name_;
    std::string content_;
    std::vector<std::pair<std::string, std::string>> attributes_;
    std::vector<XmlNode> children_;
};

// The markup of a node and everything below it, without an XML declaration;
// "&", "<" and ">" in texts and those and '"' in attribute values are written
// as entities; an element without children is written as "<name/>".
std::string serialize_xml(const XmlNode& node);

// The binding's template for a major version of Windows: "ToastGeneric" from
// 7 on (Windows 10 and 11 report 10), else "ToastText04".
std::string_view toast_template_for(unsigned windows_major_version);

// toast > visual > binding(template) > text(id=1: title), text(id=2: body).
// Both text elements are there whatever the texts hold.
XmlNode build_toast_document(const std::string& title, const std::string& body, unsigned windows_major_version);

struct ToastTexts {
    std::string title;
    std::string body;
};

// The texts of the binding's elements "text" with id "1" and id "2", as the
// notifier shows them; empty for an element that is missing.
ToastTexts toast_texts(const XmlNode& toast);

}  // namespace velm
