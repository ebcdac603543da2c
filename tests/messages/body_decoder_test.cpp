// The Preview's body text: transfer encodings, the part chosen from a
// multipart message, charsets, HTML, and bodies that TOP cut anywhere.

#include "messages/body_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include "support/layers.h"

namespace {

// Builds the text retrieval keeps: a status line, the header, the CR LF that ends it, then the
// body. For example, Stored("Subject: s\r\n", "x") gives "+OK 999 octets\r\nSubject: s\r\n\r\nx".
// The octet count is the same for every case, whatever the body's length.
std::string Stored(const std::string& header, const std::string& body) {
    return "+OK 999 octets\r\n" + header + "\r\n" + body;
}

// One table row: text is the expected preview with LF line ends, and type is the content type of
// the chosen part, empty when no part holds text.
struct SBodyCase {
    const char* name;
    std::string stored;
    std::string text;
    std::string type;
};

// Holds no state of its own; each test instance gets one SBodyCase through GetParam.
class CBodyTest : public testing::TestWithParam<SBodyCase> {};

// Checks both the text and the type, so a case where the wrong part is chosen fails even if its
// text happens to match.
TEST_P(CBodyTest, Preview) {
    const SBodyPreview p = BodyPreviewOf(GetParam().stored);
    EXPECT_EQ(p.text, GetParam().text);
    EXPECT_EQ(p.contentType, GetParam().type);
}

// The boundary is quoted because "=" may not stand unquoted in a MIME parameter value.
const std::string kAlternative =
    "Content-Type: multipart/alternative; boundary=\"=_b1\"\r\n";

// Worked example, qp_soft_breaks: "=\r\n" joins lines, so "aus =\r\nBer=\r\nlin   " becomes "aus
// Berlin" without its trailing spaces. "=3D" gives "=", and the malformed "=ZZ" is kept as
// written. In controls_and_bidi_removed, the leading blank lines go, BEL and the right-to-left
// override are removed, and four line ends become one blank line. The tab becomes a space, and
// only the ESC byte of "\x1b[0m" is dropped.
const SBodyCase kBodies[] = {
    {"plain_no_mime", Stored("From: a\r\nSubject: s\r\n", "Hello\r\nworld\r\n"), "Hello\nworld", "text/plain"},
    {"plain_raw_latin1", Stored("Subject: s\r\n", "Gr\xFC\xDF" "e\r\n"), "Grüße", "text/plain"},
    {"qp_soft_breaks",
     Stored("Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n",
            "Gr=C3=BC=C3=9Fe aus =\r\nBer=\r\nlin   \r\nx=3Dy =ZZ\r\n"),
     "Grüße aus Berlin\nx=y =ZZ", "text/plain"},
    {"qp_lowered_hex",
     Stored("content-type: text/plain; charset=iso-8859-1\r\ncontent-transfer-encoding: quoted-printable\r\n",
            "k=f6ln\r\n"),
     "köln", "text/plain"},
    {"qp_escape_cut_at_end",
     Stored("Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n",
            "ab=C3=BC=C"),
     "abü", "text/plain"},
    // "Grüße aus Köln, das ist ein längerer Text." in base64, cut in the
    // middle of its second line: only whole groups are decoded, and the
    // "ä" whose first byte ends the last whole group does not turn into
    // garbage.
    {"base64_cut_mid_line",
     Stored("Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n",
            "R3LDvMOfZSBhdXMgS8O2bG4s\r\nIGRhcyBpc3QgZWluIGzDpG\r\n"),
     "Grüße aus Köln, das ist ein l", "text/plain"},
    {"base64_padded_pieces",
     Stored("Content-Transfer-Encoding: base64\r\n", "SGk=\r\nIHlvdQ==\r\n"), "Hi you", "text/plain"},
    {"charset_koi8r",
     Stored("Content-Type: text/plain; charset=\"koi8-r\"\r\nContent-Transfer-Encoding: 8bit\r\n",
            "\xF0\xD2\xC9\xD7\xC5\xD4\r\n"),
     "Привет", "text/plain"},
    {"charset_rfc2231",
     Stored("Content-Type: text/plain;\r\n charset*=iso-8859-2''\r\n", "\xBF\r\n"), "ż", "text/plain"},
    {"charset_iso2022jp_base64",
     Stored("Content-Type: text/plain; charset=ISO-2022-JP\r\nContent-Transfer-Encoding: base64\r\n",
            "GyRCRnxLXDhsGyhC\r\n"),
     "日本語", "text/plain"},
    {"plain_second_after_html",
     Stored(kAlternative,
            "This is a multi-part message.\r\n--=_b1\r\nContent-Type: text/html; charset=iso-8859-1\r\n\r\n"
            "<p>HTML W=F6rld</p>\r\n--=_b1\r\n"
            "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
            "Plain W=F6rld\r\n--=_b1--\r\nepilogue\r\n"),
     "Plain Wörld", "text/plain"},
    {"html_only",
     Stored(kAlternative,
            "--=_b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
            "<html><head><title>T</title><style>p{x:y}</style></head><body>"
            "<p>Hello&nbsp;<b>World</b> &amp; &#x263A; &euro;</p><!-- hidden --><script>evil()</script>"
            "<div>Second\r\n   line</div>x &lt; y &bogus; a < b<br>end\r\n--=_b1--\r\n"),
     "Hello World & ☺ €\nSecond line\nx < y &bogus; a < b\nend", "text/html"},
    {"html_tag_cut_by_top",
     Stored("Content-Type: text/html\r\n", "<p>Visible</p><a href=\"http://x.example/"), "Visible",
     "text/html"},
    {"nested_multipart_last_part_cut",
     Stored("Content-Type: multipart/mixed; boundary=outer\r\n",
            "--outer\r\nContent-Type: multipart/alternative; boundary=inner\r\n\r\n"
            "--inner\r\nContent-Type: text/html\r\n\r\n<b>html</b>\r\n"
            "--inner\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nnested pl\xC3"),
     "nested pl", "text/plain"},
    {"part_headers_cut_by_top",
     Stored(kAlternative, "--=_b1\r\nContent-Type: text/plain;\r\n charset=utf-8\r\n"), "", "text/plain"},
    {"attachment_text_after_inline_html",
     Stored("Content-Type: multipart/mixed; boundary=b\r\n",
            "--b\r\nContent-Type: text/html\r\n\r\n<i>inline</i>\r\n"
            "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=a.txt\r\n\r\nfile\r\n--b--\r\n"),
     "inline", "text/html"},
    {"boundary_prefix_is_not_a_delimiter",
     Stored("Content-Type: multipart/mixed; boundary=b\r\n",
            "--b\r\n\r\nfirst\r\n--bb\r\nstill first\r\n--b--\r\n"),
     "first\n--bb\nstill first", "text/plain"},
    {"rfc822_part",
     Stored("Content-Type: multipart/mixed; boundary=b\r\n",
            "--b\r\nContent-Type: image/png\r\n\r\nxx\r\n--b\r\nContent-Type: message/rfc822\r\n\r\n"
            "Subject: inner\r\nContent-Type: text/plain\r\n\r\nforwarded\r\n--b--\r\n"),
     "forwarded", "text/plain"},
    {"no_text_part",
     Stored("Content-Type: multipart/mixed; boundary=b\r\n",
            "--b\r\nContent-Type: image/gif\r\n\r\nR0lGOD\r\n--b--\r\n"),
     "", ""},
    {"multipart_without_boundary",
     Stored("Content-Type: multipart/mixed\r\n", "just text\r\n"), "just text", "text/plain"},
    {"controls_and_bidi_removed",
     Stored("Content-Type: text/plain; charset=utf-8\r\n",
            "\r\n\r\nline\x07 one\xE2\x80\xAE\r\n\r\n\r\n\r\n\ttwo\x1b[0m\r\n\r\n"),
     "line one\n\n two[0m", "text/plain"},
    {"lf_only_line_ends", "+OK\nContent-Type: text/plain\n\nunix\nlines\n", "unix\nlines", "text/plain"},
    {"no_status_line", "Subject: x\r\n\r\nbody\r\n", "body", "text/plain"},
    {"header_only", "+OK\r\nSubject: x\r\n", "", "text/plain"},
    {"empty", "", "", "text/plain"},
};

// The name generator makes each row's name the test's suffix, such as
// Table/CBodyTest.Preview/qp_soft_breaks. Names must therefore be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, CBodyTest, testing::ValuesIn(kBodies),
                         [](const testing::TestParamInfo<SBodyCase>& i) { return std::string(i.param.name); });

TEST(HeaderLines, WithoutStatusLineAsWritten) {
    // The raw Latin-1 byte 0xF6, the folded continuation line and a trailing ESC all appear in one
    // header.
    const std::string stored =
        "+OK 120 octets\r\nFrom: J\xF6rg <j@x.de>\r\nSubject: =?utf-8?q?x?=\r\n\tfolded\x1b\r\n\r\nbody\r\n";
    // The status line is dropped and the 0xF6 shows as "ö". The encoded word stays undecoded, the
    // folding tab becomes a space, the ESC is removed, and every line ends in LF.
    EXPECT_EQ(HeaderLinesForDisplay(stored), "From: Jörg <j@x.de>\nSubject: =?utf-8?q?x?=\n folded\n");
    // A lower-case "+ok" is still taken as the status line, and with no header lines the result is
    // empty.
    EXPECT_EQ(HeaderLinesForDisplay("+ok\r\n\r\nbody"), "");
    // Without a status line or a line end, the text still counts as one header line and gets its
    // LF.
    EXPECT_EQ(HeaderLinesForDisplay("From: a"), "From: a\n");
}

}  // namespace
