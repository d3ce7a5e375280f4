/*
 * Builds the toast's XML as a tree of XmlNode values, writes it out as markup and reads the title
 * and body back from it. build_toast_document nests toast, visual, binding and two text elements.
 * serialize_xml walks that tree through write_node, escaping texts and attribute values only as
 * they are written. toast_texts finds the first visual and binding by name and collects the inner
 * text of the text elements by their id. Titles and bodies stay raw inside the tree.
 */
#include "background/toast_document.h"

namespace velm {
namespace {

enum class EscapeFor { Text, Attribute };

// A quotation mark becomes an entity only in attribute values, which are written inside double
// quotes. The text a"<b is written as a"&lt;b, and the same value as an attribute becomes
// a&quot;&lt;b.
void append_escaped(std::string& out, std::string_view text, EscapeFor where) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                if (where == EscapeFor::Attribute) {
                    out += "&quot;";
                } else {
                    out.push_back(c);
                }
                break;
            default: out.push_back(c);
        }
    }
}

// Recursive, so the depth of the call stack follows the depth of the tree.
void write_node(std::string& out, const XmlNode& node) {
    if (!node.is_element()) {
        append_escaped(out, node.content(), EscapeFor::Text);
        return;
    }
    // Element and attribute names are the program's own constants, written as they are.
    out += '<';
    out += node.name();
    for (const auto& [name, value] : node.attributes()) {
        out += ' ';
        out += name;
        out += "=\"";
        append_escaped(out, value, EscapeFor::Attribute);
        out += '"';
    }
    // A text element whose title was empty has no child and is written as <text id="1"/>.
    if (node.children().empty()) {
        out += "/>";
        return;
    }
    out += '>';
    for (const XmlNode& child : node.children()) write_node(out, child);
    out += "</";
    out += node.name();
    out += '>';
}

// Joins the content of the text nodes in document order; element names and attributes add nothing.
void collect_text(std::string& out, const XmlNode& node) {
    if (!node.is_element()) {
        out += node.content();
        return;
    }
    for (const XmlNode& child : node.children()) collect_text(out, child);
}

// Returns the first child element with that name; any later one of the same name is not looked at.
const XmlNode* child_element(const XmlNode& parent, std::string_view name) {
    for (const XmlNode& child : parent.children())
        if (child.is_element() && child.name() == name) return &child;
    return nullptr;
}

}  // namespace

XmlNode::XmlNode(bool is_element, std::string name, std::string content)
    : is_element_(is_element), name_(std::move(name)), content_(std::move(content)) {}

XmlNode XmlNode::element(std::string name) { return XmlNode(true, std::move(name), {}); }

XmlNode XmlNode::text(std::string content) { return XmlNode(false, {}, std::move(content)); }

// A linear search. Replacing a value keeps the attribute at the place where it was first set.
void XmlNode::set_attribute(std::string name, std::string value) {
    for (auto& attribute : attributes_) {
        if (attribute.first == name) {
            attribute.second = std::move(value);
            return;
        }
    }
    attributes_.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string> XmlNode::attribute(std::string_view name) const {
    for (const auto& attribute : attributes_)
        if (attribute.first == name) return attribute.second;
    return std::nullopt;
}

void XmlNode::set_inner_text(std::string text) {
    children_.clear();
    // An empty text leaves no child, so inner_text() gives "" and the element is written
    // self-closing.
    if (!text.empty()) children_.push_back(XmlNode::text(std::move(text)));
}

std::string XmlNode::inner_text() const {
    std::string out;
    collect_text(out, *this);
    return out;
}

// The returned reference points into children_ and holds only until the next append, which may
// move the vector's storage.
XmlNode& XmlNode::append_child(XmlNode child) {
    children_.push_back(std::move(child));
    return children_.back();
}

std::string serialize_xml(const XmlNode& node) {
    std::string out;
    write_node(out, node);
    return out;
}

std::string_view toast_template_for(unsigned windows_major_version) {
    // For example, 10 gives "ToastGeneric" and 6 gives "ToastText04".
    return windows_major_version >= 7 ? "ToastGeneric" : "ToastText04";
}

XmlNode build_toast_document(const std::string& title, const std::string& body, unsigned windows_major_version) {
    XmlNode toast = XmlNode::element("toast");
    XmlNode visual = XmlNode::element("visual");
    XmlNode binding = XmlNode::element("binding");
    binding.set_attribute("template", std::string(toast_template_for(windows_major_version)));

    XmlNode title_text = XmlNode::element("text");
    title_text.set_attribute("id", "1");
    title_text.set_inner_text(title);
    binding.append_child(std::move(title_text));

    XmlNode body_text = XmlNode::element("text");
    body_text.set_attribute("id", "2");
    body_text.set_inner_text(body);
    binding.append_child(std::move(body_text));

    visual.append_child(std::move(binding));
    toast.append_child(std::move(visual));
    return toast;
}

ToastTexts toast_texts(const XmlNode& toast) {
    ToastTexts texts;
    const XmlNode* visual = child_element(toast, "visual");
    const XmlNode* binding = visual == nullptr ? nullptr : child_element(*visual, "binding");
    // Without a visual or a binding, both texts stay empty.
    if (binding == nullptr) return texts;
    for (const XmlNode& child : binding->children()) {
        if (!child.is_element() || child.name() != "text") continue;
        const std::optional<std::string> id = child.attribute("id");
        // An element without an id gives nullopt, which equals neither "1" nor "2". If several
        // elements share an id, the last one wins.
        if (id == "1") texts.title = child.inner_text();
        if (id == "2") texts.body = child.inner_text();
    }
    return texts;
}

}  // namespace velm
