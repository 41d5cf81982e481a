#include "app/watch/HtmlText.h"

#include <gtest/gtest.h>

#include <string>

namespace halvern::app::watch {
namespace {

// Names and errors as settings files and devices may give them, in the
// bridge's code page (Windows-1252), and the HTML text each must become.
TEST(HtmlTextTest, HostileTextsBecomeTextInUtf8) {
  struct Case {
    std::string text, html;
  } cases[] = {
      {"cam1", "cam1"},
      {"", ""},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {R"(" onmouseover="x)", "&quot; onmouseover=&quot;x"},
      {"it's", "it&#39;s"},
      {"R&D", "R&amp;D"},
      {"&amp;", "&amp;amp;"},  // an existing reference is escaped again, not kept
      {"<!-- x -->", "&lt;!-- x --&gt;"},
      {"]]><img src=x onerror=alert(1)>", "]]&gt;&lt;img src=x onerror=alert(1)&gt;"},
      // Windows-1252 letters and punctuation: "Câmera ç", euro, curly quotes, dash.
      {"C\xE2mera \xE7", "C\xC3\xA2mera \xC3\xA7"},
      {"\x80 \x93x\x94 \x96", "\xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D \xE2\x80\x93"},
      // UTF-8 bytes taken as the code page's (a file read without conversion):
      // still text, never markup.
      {"\xC3\xA9<", "\xC3\x83\xC2\xA9&lt;"},
      // Controls: C0, DEL, and the unassigned bytes (C1 code points).
      {std::string("a\0b", 3),
       "a\xEF\xBF\xBD"
       "b"},
      {"\x1B[31m\x7F", "\xEF\xBF\xBD[31m\xEF\xBF\xBD"},
      {"\x81\x8D\x8F\x90\x9D", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"line\none\ttab\r", "line\none\ttab\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HtmlText(c.text), c.html);
  }
}

// Texts that are UTF-8 already (paths): kept as they are but for the same
// references and controls; what is not UTF-8 is replaced, never passed on.
TEST(HtmlTextTest, Utf8TextsKeepTheirCharactersAndLoseBrokenBytes) {
  struct Case {
    std::string utf8, html;
  } cases[] = {
      {"/home/jos\xC3\xA9/<a href=\"x\">&", "/home/jos\xC3\xA9/&lt;a href=&quot;x&quot;&gt;&amp;"},
      {"\xE2\x98\x83 \xF0\x9F\x93\xB7", "\xE2\x98\x83 \xF0\x9F\x93\xB7"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\xBC", "\xEF\xBF\xBD"},                  // an overlong "<" is no "<"
      {"\xC2\x85\x1B", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // C1 and C0 controls
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    std::string out;
    AppendHtmlTextUtf8(out, c.utf8);
    EXPECT_EQ(out, c.html);
  }
}

TEST(HtmlTextTest, AppendsAfterWhatIsThere) {
  std::string out = "<td>";
  AppendHtmlText(out, "a<b");
  EXPECT_EQ(out, "<td>a&lt;b");
}

}  // namespace
}  // namespace halvern::app::watch
