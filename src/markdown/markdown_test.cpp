/*
 * Pins the exact HTML of the conversion, and the way the command built on it picks a thread. Most
 * tests are tables of input and expected output that `expect_cases` runs through `parse_markdown`,
 * with `link` spelling out the long anchor tag. The hostile-input test calls the converter
 * directly, because it needs embedded NULs and a view that ends inside a larger buffer. The last
 * test dispatches the command with a fake worker queue, so it can see which texts were queued
 * before it runs them.
 */
#include "markdown/markdown.hpp"

#include "markdown/markdown_command.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using velmor::markdown::parse_markdown;

// A copy of the tail in link_formatter.cpp, which is private to that file. A change to the
// attributes there fails these tests until this text is changed too.
constexpr std::string_view ext = R"( class="external-link" target="_blank" rel="noopener noreferrer">)";

// Inserts its arguments as they are, so callers pass the href, text and title already escaped, for
// example `&amp;` for an ampersand in a URL.
std::string link(std::string_view href, std::string_view text, std::string_view title = {})
{
    std::string html = "<a href=\"" + std::string{href} + "\"";
    if (!title.empty())
        html += " title=\"" + std::string{title} + "\"";
    return html + std::string{ext} + std::string{text} + "</a>";
}

struct Case {
    std::string_view what;
    std::string markdown;
    std::string html;
};

void expect_cases(const std::vector<Case> &cases)
{
    for (const auto &c : cases) {
        // Adds the case's label to a failure message. The check below does not stop the loop, so
        // one run reports every case that differs.
        SCOPED_TRACE(std::string{c.what});
        EXPECT_EQ(parse_markdown(c.markdown), c.html);
    }
}

// The newlines are part of the contract. Empty text gives an empty string rather than a lone
// newline, a tight list item holds its text directly, and a loose one wraps it in paragraphs on
// lines of their own. Character references are decoded first and escaped afterwards, so `&amp;`
// comes out as `&amp;` again, and `&#0;` becomes the replacement character.
TEST(MarkdownConversion, BlocksComeOutOneTagPerLine)
{
    expect_cases({
        {"empty text", "", ""},
        {"heading and paragraph", "# Title\n\nSome *em* and **strong**.", "<h1>Title</h1>\n<p>Some <em>em</em> and <strong>strong</strong>.</p>\n"},
        {"soft break stays a newline, hard break is br", "a\nb  \nc\\\nd", "<p>a\nb<br />\nc<br />\nd</p>\n"},
        {"block quote", "> quoted\n> text", "<blockquote>\n<p>quoted\ntext</p>\n</blockquote>\n"},
        {"tight nested list", "- a\n  - b\n- c", "<ul>\n<li>a\n<ul>\n<li>b</li>\n</ul>\n</li>\n<li>c</li>\n</ul>\n"},
        {"loose list wraps paragraphs", "- x\n\n  y", "<ul>\n<li>\n<p>x</p>\n<p>y</p>\n</li>\n</ul>\n"},
        {"ordered list keeps its start", "3. three\n4. four", "<ol start=\"3\">\n<li>three</li>\n<li>four</li>\n</ol>\n"},
        {"thematic break", "a\n\n---\n\nb", "<p>a</p>\n<hr />\n<p>b</p>\n"},
        {"backslash escapes", "\\*not em\\* 1 < 2 & \"q\"", "<p>*not em* 1 &lt; 2 &amp; &quot;q&quot;</p>\n"},
        {"character references", "&copy; &#x1F600; &#0; &amp;", "<p>\xC2\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBD &amp;</p>\n"},
        {"every HTML5 name in text, and an unknown name as literal text", "&Rrightarrow; &zwj;&bne; &nosuchname;",
         "<p>\xE2\x87\x9B \xE2\x80\x8D=\xE2\x83\xA5 &amp;nosuchname;</p>\n"},
    });
}

TEST(MarkdownConversion, GithubExtensions)
{
    expect_cases({
        {"strikethrough with two tildes", "~~gone~~", "<p><del>gone</del></p>\n"},
        {"table with alignment",
         "| a | b | c |\n|:--|:-:|--:|\n| 1 | 2 | 3 |\n| 4 |",
         "<table>\n<thead>\n<tr>\n<th align=\"left\">a</th>\n<th align=\"center\">b</th>\n<th align=\"right\">c</th>\n"
         "</tr>\n</thead>\n<tbody>\n<tr>\n<td align=\"left\">1</td>\n<td align=\"center\">2</td>\n<td align=\"right\">3</td>\n"
         "</tr>\n<tr>\n<td align=\"left\">4</td>\n<td align=\"center\"></td>\n<td align=\"right\"></td>\n</tr>\n</tbody>\n</table>\n"},
        {"table without body rows", "| h |\n|---|", "<table>\n<thead>\n<tr>\n<th>h</th>\n</tr>\n</thead>\n</table>\n"},
        {"table cell with code and a link",
         "| x |\n|---|\n| `a|b` [l](/u) |",
         "<table>\n<thead>\n<tr>\n<th>x</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td><code>a|b</code> " + link("/u", "l") +
             "</td>\n</tr>\n</tbody>\n</table>\n"},
        {"task list items",
         "- [x] done\n- [ ] open\n- plain",
         "<ul>\n<li><input type=\"checkbox\" checked=\"\" disabled=\"\" /> done</li>\n"
         "<li><input type=\"checkbox\" disabled=\"\" /> open</li>\n<li>plain</li>\n</ul>\n"},
        {"www autolink", "see www.example.com now", "<p>see " + link("http://www.example.com", "www.example.com") + " now</p>\n"},
        {"bare URL autolink with query", "https://a.b/c?d=1&e=2", "<p>" + link("https://a.b/c?d=1&amp;e=2", "https://a.b/c?d=1&amp;e=2") + "</p>\n"},
        {"bare e-mail autolink", "mail foo@example.com", "<p>mail " + link("mailto:foo@example.com", "foo@example.com") + "</p>\n"},
        {"footnotes are off: the definition is a link reference", "a[^1]\n\n[^1]: note", "<p>a" + link("note", "^1") + "</p>\n"},
    });
}

// References and backslash escapes are resolved before the output is escaped, which is why `&amp;`
// in a title yields one `&amp;` and not `&amp;amp;`. In `/a b/%41%zz/é'` the blank becomes `%20`,
// `%41` stays, `%zz` becomes `%25zz`, é becomes `%C3%A9` and the apostrophe `&#x27;`. `&hearts;`
// turns into its three UTF-8 bytes first and then into `%E2%99%A5`. Images get no link attributes
// of their own.
TEST(MarkdownConversion, EveryLinkIsAnExternalLink)
{
    expect_cases({
        {"inline link without title", "[a](http://x.y)", "<p>" + link("http://x.y", "a") + "</p>\n"},
        {"title comes before class and is escaped", "[t](/u \"say \\\"hi\\\" <b>&amp;\")",
         "<p>" + link("/u", "t", "say &quot;hi&quot; &lt;b&gt;&amp;") + "</p>\n"},
        {"reference link", "[ref][r]\n\n[r]: /target 'T'", "<p>" + link("/target", "ref", "T") + "</p>\n"},
        {"angle-bracket autolink", "<http://a.b/c>", "<p>" + link("http://a.b/c", "http://a.b/c") + "</p>\n"},
        {"destination bytes are percent-encoded, valid escapes kept", "[x](</a b/%41%zz/é'>)",
         "<p>" + link("/a%20b/%41%25zz/%C3%A9&#x27;", "x") + "</p>\n"},
        {"any HTML5 named reference in a destination is decoded, then percent-encoded",
         "[x](/cards/&hearts;&spades;?q=&lobrk;)", "<p>" + link("/cards/%E2%99%A5%E2%99%A0?q=%E2%9F%A6", "x") + "</p>\n"},
        {"a named reference of two code points in a title", "[x](/u \"&NotEqualTilde; &Aring;&ngE;\")",
         "<p>" + link("/u", "x", "\xE2\x89\x82\xCC\xB8 \xC3\x85\xE2\x89\xA7\xCC\xB8") + "</p>\n"},
        {"a name that is no reference stays literal in a destination", "[x](/a&nosuchname;b)",
         "<p>" + link("/a&amp;nosuchname;b", "x") + "</p>\n"},
        {"bracketed IPv6 host kept", "<http://[::1]:8080/p>", "<p>" + link("http://[::1]:8080/p", "http://[::1]:8080/p") + "</p>\n"},
        {"javascript: is written as given (the page's sanitiser removes it)", "[x](javascript:alert(1))",
         "<p>" + link("javascript:alert(1)", "x") + "</p>\n"},
        {"image keeps the image tag with plain alt text", "![alt *x*](/i.png \"t\")", "<p><img src=\"/i.png\" alt=\"alt x\" title=\"t\" /></p>\n"},
        {"link around an image", "[![i](/i.png)](/big.png)", "<p>" + link("/big.png", "<img src=\"/i.png\" alt=\"i\" />") + "</p>\n"},
    });
}

// The blank line after the summary ends the raw block, which is why `**in**` is parsed as
// Markdown; the closing tag then starts a raw block of its own.
TEST(MarkdownConversion, RawHtmlPassesUnchanged)
{
    expect_cases({
        {"details block with Markdown inside", "<details>\n<summary>More</summary>\n\n**in**\n\n</details>",
         "<details>\n<summary>More</summary>\n<p><strong>in</strong></p>\n</details>\n"},
        {"script block", "<script>alert(1)</script>", "<script>alert(1)</script>\n"},
        {"inline HTML with handlers", "a <img src=x onerror=alert(1)> b", "<p>a <img src=x onerror=alert(1)> b</p>\n"},
        {"HTML comment", "<!-- note -->\ntext", "<!-- note -->\n<p>text</p>\n"},
    });
}

// The conversion writes no math markup. Dollars and formulas come out as text in which `<` and `&`
// are escaped once, and the characters of a formula must not turn into emphasis.
TEST(MarkdownConversion, MathIsLeftToThePage)
{
    expect_cases({
        {"inline and display math stay text", "$a_1$ and $$\\frac{a}{b}$$", "<p>$a_1$ and $$\\frac{a}{b}$$</p>\n"},
        {"intraword underscores stay text", "$a_b_c$", "<p>$a_b_c$</p>\n"},
        {"asterisks inside math stay text", "$a*b*c$", "<p>$a*b*c$</p>\n"},
        {"dollar inside a code span", "`$x$` costs $5", "<p><code>$x$</code> costs $5</p>\n"},
        {"escaped characters reach the page escaped", "$a<b$", "<p>$a&lt;b$</p>\n"},
        {"matrix ampersands are escaped once", "$$\\begin{pmatrix}a & b\\end{pmatrix}$$", "<p>$$\\begin{pmatrix}a &amp; b\\end{pmatrix}$$</p>\n"},
    });
}

// A comma or brace is ASCII punctuation, so by the normal escape rule `\,` would lose its
// backslash and the formula its spacing. Inside dollars the backslash has to survive, while `\$5`
// outside still becomes `$5`. In the formula over several lines, the break after the opening
// dollars disappears and the one before the closing dollars becomes a blank.
TEST(MarkdownConversion, BackslashesInsideMathReachThePage)
{
    expect_cases({
        {"thin space in display math", "$$\\int_0^1 x^2\\,dx$$", "<p>$$\\int_0^1 x^2\\,dx$$</p>\n"},
        {"braces and spaces in inline math", "set $\\{a\\;b\\!c\\}$ here", "<p>set $\\{a\\;b\\!c\\}$ here</p>\n"},
        {"display math over several lines", "$$\n\\frac{a}{b}\\,\\{x\\}\n$$", "<p>$$\\frac{a}{b}\\,\\{x\\} $$</p>\n"},
        {"escaped dollar outside math", "\\$5 and $y\\,z$", "<p>$5 and $y\\,z$</p>\n"},
        {"an underscore pair stays inside the formula", "$a_1 + b_1$ and _em_", "<p>$a_1 + b_1$ and <em>em</em></p>\n"},
        {"math inside a list item and a table cell", "- $\\,x$\n\n| m |\n|---|\n| $\\{y\\}$ |",
         "<ul>\n<li>$\\,x$</li>\n</ul>\n<table>\n<thead>\n<tr>\n<th>m</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td>$\\{y\\}$</td>\n</tr>\n</tbody>\n</table>\n"},
    });
}

// The counterpart of the math tests: two dollars in a sentence must not switch off the Markdown
// between them. A blank after the first dollar, or a digit right after the second as in `$6`,
// keeps the pair from counting as a formula, so `**tax**` is still strong and `\*` still loses its
// backslash.
TEST(MarkdownConversion, DollarAmountsStayMarkdown)
{
    expect_cases({
        {"two prices keep their emphasis and escapes", "costs $5 with **tax** \\* and $6", "<p>costs $5 with <strong>tax</strong> * and $6</p>\n"},
        {"blank after the opening dollar", "a $ *x* $ b", "<p>a $ <em>x</em> $ b</p>\n"},
        {"closing dollar followed by a digit", "from $a*b*$5", "<p>from $a<em>b</em>$5</p>\n"},
        {"block syntax between the dollars stays text", "$- 5 and $6", "<p>$- 5 and $6</p>\n"},
    });
}

// References are not decoded in code, so `&lt;` in the source comes out as `&amp;lt;`. A fence
// closes only on one at least as long, which lets four backticks hold a block of three. The last
// line gets its newline even when the text ends without one, as in the unclosed fence.
TEST(MarkdownConversion, CodeBlocksHaveTheRendererForm)
{
    expect_cases({
        {"language is the first word of the info string", "```python  extra words\nprint(\"<&>\")\n```",
         "<pre><code class=\"language-python\">print(&quot;&lt;&amp;&gt;&quot;)\n</code></pre>\n"},
        {"no info string, no class", "~~~\nplain\n~~~", "<pre><code>plain\n</code></pre>\n"},
        {"indented block", "    indented\n    code", "<pre><code>indented\ncode\n</code></pre>\n"},
        {"fence inside a longer fence", "````md\n```\ninner\n```\n````", "<pre><code class=\"language-md\">```\ninner\n```\n</code></pre>\n"},
        {"escaped entity text stays escaped once", "```\n&lt; &quot; $&\n```", "<pre><code>&amp;lt; &amp;quot; $&amp;\n</code></pre>\n"},
        {"unclosed fence runs to the end", "```js\nlet a", "<pre><code class=\"language-js\">let a\n</code></pre>\n"},
        {"quote in the language is escaped", "```a\"b\nx\n```", "<pre><code class=\"language-a&quot;b\">x\n</code></pre>\n"},
        {"script text inside code is escaped", "```\n<script>x</script>\n```", "<pre><code>&lt;script&gt;x&lt;/script&gt;\n</code></pre>\n"},
    });
}

TEST(MarkdownConversion, HostileBytesNeverBreakTheOutput)
{
    constexpr char with_nul[] = "a\0b `c\0d` <b x='\0'>";
    // The explicit length keeps the embedded NULs, where construction from a plain pointer would
    // stop at the first. The minus one drops the literal's own terminator.
    std::string nul{with_nul, sizeof with_nul - 1};
    // The literals are split after `\xBD` because a hex escape takes every hex digit that follows
    // it, and `b` and `d` are hex digits.
    EXPECT_EQ(parse_markdown(nul), "<p>a\xEF\xBF\xBD" "b <code>c\xEF\xBF\xBD" "d</code> <b x='\xEF\xBF\xBD'></p>\n");
    // md4c looked past the end of its input for a link's closing parenthesis: what lies beyond
    // the text must never change the output nor be read into it.
    const std::string text{"a ](:\n\n[x](:>>t"};
    std::string followed = text + "))))))))";
    // The view covers the first 15 bytes of a 23-byte string, so the byte right after its end is a
    // `)` that would complete the open `[x](`.
    EXPECT_EQ(parse_markdown(std::string_view{followed.data(), text.size()}), "<p>a ](:</p>\n<p>[x](:&gt;&gt;t</p>\n");

    // For the deep quotes it is enough that the call returns some output. The unmatched brackets
    // must come back as literal text, all 50,000 of them.
    std::string deep(20000, '>');
    EXPECT_FALSE(parse_markdown(deep + " x").empty());
    std::string brackets(50000, '[');
    EXPECT_EQ(parse_markdown(brackets), "<p>" + brackets + "</p>\n");
}

// The command as the page reaches it: decoded arguments, one answer; a short text is converted on
// the calling thread at once, a long one on a worker.
TEST(ParseMarkdownCommand, AnswersShortTextsAtOnceAndLongOnesFromAWorker)
{
    velmor::commands::CommandTable table;
    velmor::markdown::install_markdown_commands(table);
    auto pending = table.pending();
    EXPECT_EQ(std::count(pending.begin(), pending.end(), "parse_markdown_command"), 0);

    // Texts around the 32 KiB where conversion moves to a worker.
    struct Case {
        std::string body;
        bool on_worker;
    };
    const std::string head = "# Part 0\n\n[a](/b) ";
    std::vector<Case> cases;
    // The head is 18 bytes, so the two middle sizes give texts of 32,767 and 32,768 bytes: the
    // last one converted at once and the first one queued.
    for (std::size_t size : {std::size_t{0}, std::size_t{100}, 32 * 1024 - head.size() - 1, 32 * 1024 - head.size(),
                             std::size_t{200 * 1024}})
        cases.push_back({std::string(size, 'x'), head.size() + size >= 32 * 1024});
    std::vector<std::function<void()>> queued;
    // Sized before any dispatch, because the callbacks write `answers[i]` from several threads.
    // Separate elements may be written at the same time, but growing the vector would move them.
    std::vector<std::optional<std::string>> answers(cases.size());
    std::vector<bool> answered_at_once(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The index stays a single digit, so every text has the same head length as the one
        // measured above. A tenth further case would shift the sizes at the limit by a byte.
        auto text = "# Part " + std::to_string(i) + "\n\n[a](/b) " + cases[i].body;
        auto before = queued.size();
        table.dispatch(
            nullptr, "parse_markdown_command", framework::Json{{"markdown", text}},
            [&answers, i](framework::Result<framework::Json> result) {
                // A refusal is stored as text too, so it shows up in the comparison below instead
                // of passing for a missing answer.
                answers[i] = result ? result->get<std::string>() : "error: " + result.error().message;
            },
            [&queued](std::function<void()> task) { queued.push_back(std::move(task)); });
        // Read before any worker exists, so a value here can only come from a conversion on this
        // thread.
        answered_at_once[i] = answers[i].has_value();
        EXPECT_EQ(queued.size() - before, cases[i].on_worker ? 1u : 0u) << text.size();
    }
    // The queued ones run on threads of their own, all at once.
    std::vector<std::thread> workers;
    for (auto &task : queued)
        workers.emplace_back(std::move(task));
    // The answers may be read only after every thread has been joined.
    for (auto &worker : workers)
        worker.join();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].body.size());
        EXPECT_EQ(answered_at_once[i], !cases[i].on_worker);
        // The head ends in a blank, which the paragraph drops when no body follows, so the empty
        // case expects no tail.
        auto tail = cases[i].body.empty() ? "" : " " + cases[i].body;
        EXPECT_EQ(answers[i], "<h1>Part " + std::to_string(i) + "</h1>\n<p>" + link("/b", "a") + tail + "</p>\n");
    }

    std::string refused;
    // A number is no string, so `is_short_text` says no. The runner passed here executes a queued
    // task in place, so the refusal has arrived before the check on either route.
    table.dispatch(nullptr, "parse_markdown_command", framework::Json{{"markdown", 5}},
                   [&](framework::Result<framework::Json> result) { refused = result ? "" : result.error().message; },
                   [](std::function<void()> task) { task(); });
    EXPECT_NE(refused.find("invalid args `markdown` for command `parse_markdown_command`"), std::string::npos) << refused;
}

}  // namespace
