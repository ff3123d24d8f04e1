#include "markdown/html_writer.hpp"

#include "markdown/entities.hpp"
#include "markdown/link_formatter.hpp"

#include <md4c.h>

#include <algorithm>
#include <cstdint>

namespace velmor::markdown {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

constexpr unsigned parser_flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS
                                  | MD_FLAG_PERMISSIVEURLAUTOLINKS | MD_FLAG_PERMISSIVEWWWAUTOLINKS
                                  | MD_FLAG_PERMISSIVEEMAILAUTOLINKS;

// Math is typeset by the page, which finds it by its dollar signs in the HTML. md4c's math spans
// keep a formula away from backslash escapes and emphasis (so "\\," and "a*b*c" reach the page as
// written); the span is written back with its dollar signs. Formulas inside math are parsed with
// the same flags, less the math spans themselves.
constexpr unsigned inline_flags = parser_flags;
constexpr unsigned document_flags = parser_flags | MD_FLAG_LATEXMATHSPANS;

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void escape_text(std::string &out, std::string_view text)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string_view replacement;
        switch (text[i]) {
        case '&': replacement = "&amp;"; break;
        case '<': replacement = "&lt;"; break;
        case '>': replacement = "&gt;"; break;
        case '"': replacement = "&quot;"; break;
        case '\0': replacement = replacement_character; break;  // md4c leaves NULs in code
        default: continue;
        }
        out.append(text.substr(start, i - start));
        out.append(replacement);
        start = i + 1;
    }
    out.append(text.substr(start));
}

// Raw HTML goes out as written, except NUL characters, which the page could not hold.
void append_raw_html(std::string &out, std::string_view text)
{
    for (auto nul = text.find('\0'); nul != std::string_view::npos; nul = text.find('\0')) {
        out.append(text.substr(0, nul));
        out.append(replacement_character);
        text.remove_prefix(nul + 1);
    }
    out.append(text);
}

// An attribute's text with its character references resolved: md4c hands attributes over as
// pieces (plain text, references, NUL characters).
std::string attribute_text(const MD_ATTRIBUTE &attribute)
{
    std::string text;
    if (attribute.text == nullptr || attribute.substr_offsets == nullptr)
        return text;
    for (int i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
        std::string_view piece{attribute.text + attribute.substr_offsets[i],
                               attribute.substr_offsets[i + 1] - attribute.substr_offsets[i]};
        switch (attribute.substr_types[i]) {
        case MD_TEXT_ENTITY:
            text.append(decode_entity(piece).value_or(std::string{piece}));
            break;
        case MD_TEXT_NULLCHAR:
            text.push_back('\0');
            break;
        default:
            text.append(piece);
        }
    }
    return text;
}

std::string render(std::string_view markdown, unsigned flags);

struct Writer {
    std::string out;
    std::string_view input;
    int image_depth{0};           // inside an image only the alt text is written, without tags
    bool in_math{false};          // md4c does not nest math spans
    std::string formula;          // the text of the math span being read
    const char *formula_end{nullptr};  // where its last piece ends in the input, when it is there

    // Blocks start on a fresh line.
    void line_start()
    {
        if (!out.empty() && out.back() != '\n')
            out.push_back('\n');
    }

    void enter_block(MD_BLOCKTYPE type, void *detail)
    {
        switch (type) {
        case MD_BLOCK_DOC:
        case MD_BLOCK_HTML:
            break;
        case MD_BLOCK_QUOTE:
            line_start();
            out.append("<blockquote>\n");
            break;
        case MD_BLOCK_UL:
            line_start();
            out.append("<ul>\n");
            break;
        case MD_BLOCK_OL: {
            auto *ol = static_cast<MD_BLOCK_OL_DETAIL *>(detail);
            line_start();
            if (ol->start == 1) {
                out.append("<ol>\n");
            } else {
                out.append("<ol start=\"").append(std::to_string(ol->start)).append("\">\n");
            }
            break;
        }
        case MD_BLOCK_LI: {
            auto *li = static_cast<MD_BLOCK_LI_DETAIL *>(detail);
            line_start();
            out.append("<li>");
            if (li->is_task)
                out.append(li->task_mark == ' ' ? R"(<input type="checkbox" disabled="" /> )"
                                                : R"(<input type="checkbox" checked="" disabled="" /> )");
            break;
        }
        case MD_BLOCK_HR:
            line_start();
            out.append("<hr />\n");
            break;
        case MD_BLOCK_H:
            line_start();
            out.append("<h").append(std::to_string(static_cast<MD_BLOCK_H_DETAIL *>(detail)->level)).append(">");
            break;
        case MD_BLOCK_CODE: {
            auto *code = static_cast<MD_BLOCK_CODE_DETAIL *>(detail);
            line_start();
            auto language = attribute_text(code->lang);
            if (language.empty()) {
                out.append("<pre><code>");
            } else {
                out.append("<pre><code class=\"language-");
                escape_text(out, language);
                out.append("\">");
            }
            break;
        }
        case MD_BLOCK_P:
            line_start();
            out.append("<p>");
            break;
        case MD_BLOCK_TABLE:
            line_start();
            out.append("<table>\n");
            break;
        case MD_BLOCK_THEAD:
            out.append("<thead>\n");
            break;
        case MD_BLOCK_TBODY:
            out.append("<tbody>\n");
            break;
        case MD_BLOCK_TR:
            out.append("<tr>\n");
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            cell_start(type == MD_BLOCK_TH ? "<th" : "<td", static_cast<MD_BLOCK_TD_DETAIL *>(detail)->align);
            break;
        }
    }

    void cell_start(std::string_view tag, MD_ALIGN align)
    {
        out.append(tag);
        switch (align) {
        case MD_ALIGN_LEFT: out.append(" align=\"left\""); break;
        case MD_ALIGN_CENTER: out.append(" align=\"center\""); break;
        case MD_ALIGN_RIGHT: out.append(" align=\"right\""); break;
        case MD_ALIGN_DEFAULT: break;
        }
        out.push_back('>');
    }

    void leave_block(MD_BLOCKTYPE type, void *detail)
    {
        switch (type) {
        case MD_BLOCK_DOC:
        case MD_BLOCK_HR:
            break;
        case MD_BLOCK_HTML:
            line_start();
            break;
        case MD_BLOCK_QUOTE:
            line_start();
            out.append("</blockquote>\n");
            break;
        case MD_BLOCK_UL:
            line_start();
            out.append("</ul>\n");
            break;
        case MD_BLOCK_OL:
            line_start();
            out.append("</ol>\n");
            break;
        case MD_BLOCK_LI:
            out.append("</li>\n");
            break;
        case MD_BLOCK_H:
            out.append("</h").append(std::to_string(static_cast<MD_BLOCK_H_DETAIL *>(detail)->level)).append(">\n");
            break;
        case MD_BLOCK_CODE:
            out.append("</code></pre>\n");
            break;
        case MD_BLOCK_P:
            out.append("</p>\n");
            break;
        case MD_BLOCK_TABLE:
            out.append("</table>\n");
            break;
        case MD_BLOCK_THEAD:
            out.append("</thead>\n");
            break;
        case MD_BLOCK_TBODY:
            out.append("</tbody>\n");
            break;
        case MD_BLOCK_TR:
            out.append("</tr>\n");
            break;
        case MD_BLOCK_TH:
            out.append("</th>\n");
            break;
        case MD_BLOCK_TD:
            out.append("</td>\n");
            break;
        }
    }

    void enter_span(MD_SPANTYPE type, void *detail)
    {
        if (type == MD_SPAN_LATEXMATH || type == MD_SPAN_LATEXMATH_DISPLAY) {
            in_math = true;
            formula.clear();
            formula_end = nullptr;
            return;
        }
        if (type == MD_SPAN_IMG) {
            if (image_depth++ == 0) {
                auto *image = static_cast<MD_SPAN_IMG_DETAIL *>(detail);
                out.append("<img src=\"");
                escape_href(out, attribute_text(image->src));
                out.append("\" alt=\"");
            }
            return;
        }
        if (image_depth > 0)
            return;
        switch (type) {
        case MD_SPAN_EM: out.append("<em>"); break;
        case MD_SPAN_STRONG: out.append("<strong>"); break;
        case MD_SPAN_CODE: out.append("<code>"); break;
        case MD_SPAN_DEL: out.append("<del>"); break;
        case MD_SPAN_A: {
            auto *link = static_cast<MD_SPAN_A_DETAIL *>(detail);
            ExternalLinkFormatter::enter(out, attribute_text(link->href), attribute_text(link->title));
            break;
        }
        default: break;
        }
    }

    void leave_span(MD_SPANTYPE type, void *detail)
    {
        if (type == MD_SPAN_LATEXMATH || type == MD_SPAN_LATEXMATH_DISPLAY) {
            in_math = false;
            leave_math(type == MD_SPAN_LATEXMATH_DISPLAY);
            return;
        }
        if (type == MD_SPAN_IMG) {
            if (--image_depth == 0) {
                auto title = attribute_text(static_cast<MD_SPAN_IMG_DETAIL *>(detail)->title);
                out.push_back('"');
                if (!title.empty()) {
                    out.append(" title=\"");
                    escape_title(out, title);
                    out.push_back('"');
                }
                out.append(" />");
            }
            return;
        }
        if (image_depth > 0)
            return;
        switch (type) {
        case MD_SPAN_EM: out.append("</em>"); break;
        case MD_SPAN_STRONG: out.append("</strong>"); break;
        case MD_SPAN_CODE: out.append("</code>"); break;
        case MD_SPAN_DEL: out.append("</del>"); break;
        case MD_SPAN_A: ExternalLinkFormatter::leave(out); break;
        default: break;
        }
    }

    // The page typesets "$$...$$" always, and "$...$" when the formula neither starts nor ends
    // with a blank and the closing dollar is not followed by a digit ("$5 and $6" is money).
    bool page_typesets(bool display) const
    {
        if (display)
            return true;
        if (formula.empty() || blank(formula.front()) || blank(formula.back()))
            return false;
        auto end = input.data() + input.size();
        bool digit_after = formula_end != nullptr && formula_end + 1 < end && *formula_end == '$'
                           && formula_end[1] >= '0' && formula_end[1] <= '9';
        return !digit_after;
    }

    void leave_math(bool display)
    {
        std::string_view dollars = display ? "$$" : "$";
        if (image_depth > 0 || page_typesets(display)) {
            out.append(dollars);
            escape_text(out, formula);
            out.append(dollars);
            return;
        }
        // Not a formula for the page: the text between the dollar signs is ordinary Markdown.
        std::string_view text = formula;
        auto first = std::find_if_not(text.begin(), text.end(), blank) - text.begin();
        auto last = text.size() - (std::find_if_not(text.rbegin(), text.rend(), blank) - text.rbegin());
        std::string_view core = first < static_cast<std::ptrdiff_t>(last) ? text.substr(first, last - first) : std::string_view{};
        auto html = render(core, inline_flags);
        constexpr std::string_view open = "<p>", close = "</p>\n";
        bool one_paragraph = html.size() >= open.size() + close.size() && html.starts_with(open) && html.ends_with(close)
                             && html.find("<p>", open.size()) == std::string::npos;
        out.append(dollars);
        escape_text(out, text.substr(0, first));
        if (one_paragraph)
            out.append(std::string_view{html}.substr(open.size(), html.size() - open.size() - close.size()));
        else
            escape_text(out, core);  // block syntax ("- x", "# x") stays text inside a line
        escape_text(out, text.substr(std::max<std::size_t>(first, last)));
        out.append(dollars);
    }

    void text(MD_TEXTTYPE type, std::string_view text)
    {
        if (in_math) {
            formula.append(text);
            auto begin = input.data(), end = begin + input.size();
            if (text.data() >= begin && text.data() + text.size() <= end)
                formula_end = text.data() + text.size();
            return;
        }
        switch (type) {
        case MD_TEXT_NULLCHAR:
            out.append(replacement_character);
            break;
        case MD_TEXT_BR:
            out.append(image_depth > 0 ? " " : "<br />\n");
            break;
        case MD_TEXT_SOFTBR:
            out.append(image_depth > 0 ? " " : "\n");
            break;
        case MD_TEXT_HTML:
            if (image_depth > 0)
                escape_text(out, text);
            else
                append_raw_html(out, text);
            break;
        case MD_TEXT_ENTITY:
            // A name that is no HTML5 reference is literal text.
            escape_text(out, decode_entity(text).value_or(std::string{text}));
            break;
        default:
            escape_text(out, text);
        }
    }
};

// Workaround: md4c 0.4.8 (Debian 12) can read past the end of its input while it looks for the
// end of a link destination ("[x](:>>t" at the very end), and then reports texts that run beyond
// the input, with sizes that wrap around. The input gets a tail of NUL bytes, which end every
// construct, and texts are cut at the real end. Remove when our oldest md4c has the fix (0.5).
namespace md4c_overread {

constexpr std::size_t tail = 64;

std::string padded(std::string_view markdown)
{
    std::string buffer;
    buffer.reserve(markdown.size() + tail);
    buffer.append(markdown);
    buffer.append(tail, '\0');
    return buffer;
}

std::string_view clamp(std::string_view input, const MD_CHAR *text, MD_SIZE size)
{
    auto at = reinterpret_cast<std::uintptr_t>(text);
    auto begin = reinterpret_cast<std::uintptr_t>(input.data());
    auto end = begin + input.size();
    if (at < begin || at > end + tail)
        return {text, size};  // md4c's own constant texts ("\n" and the like)
    if (at >= end)
        return {};
    return {text, std::min<std::size_t>(size, end - at)};
}

}  // namespace md4c_overread

Writer &writer(void *user)
{
    return *static_cast<Writer *>(user);
}

std::string render(std::string_view markdown, unsigned flags)
{
    Writer state;
    // HTML runs to about 1.5 times its Markdown (tags, escapes, link attributes); room for twice
    // spares a long text the copies of growing. Room never written is never touched.
    state.out.reserve(2 * markdown.size() + 64);
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = flags;
    parser.enter_block = [](MD_BLOCKTYPE type, void *detail, void *user) {
        writer(user).enter_block(type, detail);
        return 0;
    };
    parser.leave_block = [](MD_BLOCKTYPE type, void *detail, void *user) {
        writer(user).leave_block(type, detail);
        return 0;
    };
    parser.enter_span = [](MD_SPANTYPE type, void *detail, void *user) {
        writer(user).enter_span(type, detail);
        return 0;
    };
    parser.leave_span = [](MD_SPANTYPE type, void *detail, void *user) {
        writer(user).leave_span(type, detail);
        return 0;
    };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size, void *user) {
        auto &state = writer(user);
        state.text(type, md4c_overread::clamp(state.input, text, size));
        return 0;
    };
    auto padded = md4c_overread::padded(markdown);
    state.input = std::string_view{padded.data(), markdown.size()};
    md_parse(padded.data(), static_cast<MD_SIZE>(markdown.size()), &parser, &state);
    return std::move(state.out);
}

}  // namespace

std::string render_html(std::string_view markdown)
{
    return render(markdown, document_flags);
}

}  // namespace velmor::markdown
