// screen_model_test.cc -- the host's copy of a caller's screen against a
// real terminal: a terminal that is fed the model's repaint at any point
// of a stream, and then the rest of the stream, shows what a terminal fed
// the whole stream shows.
#include "platform/term/screen_model.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/term/outxlt.h"
#include "platform/testhost/screen.h"

namespace pilo::test {
namespace {

using term::ScreenModel;

// Differences between two screens of the same size, cell by cell: the
// character everywhere, the colours and boldness of every character that
// is not a blank, the background of blanks too; and the cursor.
std::string differences(const Screen &want, const Screen &got) {
  std::string out;
  int n = 0;
  for (int r = 1; r <= want.rows(); ++r)
    for (int c = 1; c <= want.cols(); ++c) {
      const Cell a = want.cell(r, c), b = got.cell(r, c);
      const bool blank = a.ch == ' ';
      if (a.ch != b.ch || a.bg != b.bg || (!blank && (a.fg != b.fg || a.bold != b.bold)))
        if (++n <= 5)
          out += "(" + std::to_string(r) + "," + std::to_string(c) + ") want U+" +
                 std::to_string(a.ch) + " fg " + std::to_string(a.fg) + " bg " +
                 std::to_string(a.bg) + ", got U+" + std::to_string(b.ch) + " fg " +
                 std::to_string(b.fg) + " bg " + std::to_string(b.bg) + "\n";
    }
  if (want.cursor() != got.cursor())
    out += "cursor (" + std::to_string(want.cursor().first) + "," +
           std::to_string(want.cursor().second) + ") vs (" + std::to_string(got.cursor().first) +
           "," + std::to_string(got.cursor().second) + ")\n";
  return out;
}

// The stream cut at every position: the repaint of what came before the
// cut, then the rest, paints what the whole stream paints.
// Both terminals are xterm-like, behind the host's output adapter (which
// puts the cursor home after a clear, as ANSI-BBS terminals do).
void expect_repaint_holds(const std::string &stream, int rows = 24, int cols = 80) {
  auto adapter = [] {
    term::OutputAdapter a(term::Charset::kCp437, term::Music::kNone);
    a.set_screen(true, true);
    return a;
  };
  term::OutputAdapter whole_out = adapter();
  Screen whole(rows, cols);
  whole.feed(whole_out.adapt(stream));
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    ScreenModel model(cols, rows);
    model.feed(stream.substr(0, cut));
    Screen watcher(rows, cols);
    watcher.feed("\x1b[31;44mleft over from before\x1b[5;5H");
    term::OutputAdapter out = adapter();
    watcher.feed(out.adapt(model.render()));
    watcher.feed(out.adapt(stream.substr(cut)));
    const std::string diff = differences(whole, watcher);
    ASSERT_EQ(diff, "") << "cut at " << cut << "\n" << watcher.dump();
  }
}

TEST(ScreenModelTest, RepaintAtAnyPointMatchesATerminal) {
  const struct {
    const char *name;
    std::string stream;
  } kCases[] = {
      {"text, line ends and CP437", "Hello\r\nWorld \xdb\xdc\xdd\xde\xdf\r\n\tTab\bX"},
      {"cursor moves", "\x1b[5;10Hab\x1b[2Acd\x1b[3Bef\x1b[4Cgh\x1b[2Dij\x1b[Hk\x1b[;7fl\x1b[12Gm\x1b[9dn"
                       "\x1b[2Eo\x1b[Fp"},
      {"colours and attributes", "\x1b[1;33;44mbold\x1b[0m plain \x1b[7mrev\x1b[27;5mblink\x1b[0;92;101mbright"
                                 "\x1b[39;49m default \x1b[38;5;3mpal\x1b[38;2;1;2;3mrgb\x1b[4;22mund"},
      {"erasing with the pen's background", "row one\r\nrow two\x1b[1;3H\x1b[41m\x1b[K\x1b[2;2H\x1b[1K"
                                            "\x1b[3;1Hxyz\x1b[3;1H\x1b[2X\x1b[4;1Hq\x1b[1J\x1b[0J"},
      {"clear puts the cursor home", "text\x1b[10;10H\x1b[2Jhome"},
      {"the last column waits to wrap",
       "\x1b[3;75H1234567890\x1b[24;70H" + std::string(11, 'w') + "\x1b[10;80Hz\rq"},
      {"a line feed at the bottom scrolls", "top\x1b[24;1Hbottom\r\nnext\nmore\x1b[2Sup\x1b[Tdown"},
      {"saved cursor", "\x1b[4;4H\x1b" "7\x1b[10;10Hx\x1b" "8y\x1b[1;1Hz"},
      {"sequences it does not paint",
       "\x1b[?25lhidden\x1b[?25h\x1b[" + std::string(40, '1') + "zok\x1b[5M!\x1b[1;2;3;4;5;6;7;8;9;10;11;12m."},
      {"controls inside a sequence, and one broken off", "a\x1b[1\r2Cb\x1b\x1b[1mc\x1b[3\x18" "d"},
      {"lines and characters inserted and deleted",
       "one\r\ntwo\r\nthree\r\nfour\x1b[2;1H\x1b[L\x1b[3;2H\x1b[2M\x1b[1;2H\x1b[2@\x1b[4;1Hxy\x1b[4;1H\x1b[P"},
      {"full reset", "\x1b[1;31mred\x1b[5;5H\x1b" "cafter"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    expect_repaint_holds(c.stream);
  }
}

TEST(ScreenModelTest, OtherSizesAndResizeStayInBounds) {
  expect_repaint_holds("\x1b[25;100Hcorner\r\nscroll\x1b[1;1Htop", 25, 100);
  ScreenModel model(5000, 5000);  // kept within its bounds
  EXPECT_EQ(model.cols(), ScreenModel::kMaxCols);
  EXPECT_EQ(model.rows(), ScreenModel::kMaxRows);
  model.feed("\x1b[50;132Hx");
  model.resize(80, 24);
  EXPECT_EQ(model.cursor_row(), 23);
  EXPECT_EQ(model.cursor_col(), 79);
  model.feed("\x1b[1;1Hkept");
  model.resize(1, 1);
  EXPECT_EQ(model.cols(), ScreenModel::kMinCols);
  EXPECT_EQ(model.cell(0, 0).ch, 'k');
  EXPECT_EQ(model.cell(-1, 500).ch, ' ');
  // A sequence of any length is read to its end and holds nothing back.
  model.feed("\x1b[" + std::string(100000, '1') + "mafter");
  EXPECT_EQ(model.cell(0, 4).ch, 'a');
}

}  // namespace
}  // namespace pilo::test
