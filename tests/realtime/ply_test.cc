// The play screen as the caller's terminal paints it: the frame's
// characters and colours, the panel's values in their fields, and the
// preview's sixteen cells.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rt_fixture.h"

namespace pilo::test {
namespace {

constexpr int kChan = 2;

// Stands a caller on a test channel with a zeroed game record, so each test can set fields of rec,
// call a drawing routine by hand, and check either the raw bytes or the screen they paint. The
// drawing routines take no arguments: they find the record through pilusr and the channel through
// usrnum, so both must be set before clear() or any drawing.
class PlayScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    host.add_account({.userid = "PLAYER", .xltmod = XLT_SCREEN});  // the translation of play
    host.connect(kChan, "PLAYER");
    std::memset(&rec, 0, sizeof rec);
    rec.opts = OPT_COLOR;
    // With the colours marked unknown, the first colour escape must come in its full form, reset
    // included.
    rec.lstfg = rec.lstbg = -1;
    pilusr = &rec;
    usrnum = kChan;
    clear();
  }
  // usrnum is a global that outlives the fixture, so it goes back to -1, no channel, for the next
  // test.
  void TearDown() override { usrnum = -1; }
  // Clears the screen as the intro does, and forgets what it showed.
  void clear() {
    // Attributes are reset before the erase so that blank cells carry no colour; untouched cells
    // can then be told by reading -1.
    btuxmt(kChan, "\x1b[0m\x1b[2J");
    pilfgt();
    host.take_output(kChan);
  }
  Screen &screen() { return host.screen(kChan); }

  TestHost host;
  pilrec rec;
};

TEST_F(PlayScreen, TheFrameStandsAroundTheBoardInBrightCyanOnRed) {
  pilfrm();
  EXPECT_EQ(host.take_output(kChan).substr(0, 12), sgr(14, 1)) << "in full: the colours were not known";
  Screen &s = screen();
  for (int row = 1; row <= 24; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    // The frame is two columns thick on each side: 41 and 64 are coloured blanks, 42 and 63 half
    // blocks. That leaves columns 43 to 62 on rows 2 to 23 for the board.
    for (int col = 41; col <= 64; ++col) {
      uint32_t want = ' ';
      bool frame = true;
      if (row == 1 && col > 41 && col < 64) want = kLowerHalf;
      if (row == 24 && col > 41 && col < 64) want = kUpperHalf;
      if (row > 1 && row < 24) {
        if (col == 42) want = kLeftHalf;
        if (col == 63) want = kRightHalf;
        frame = col <= 42 || col >= 63;  // the board between is not touched
      }
      Cell c = s.cell(row, col);
      EXPECT_EQ(c.ch, want) << "column " << col;
      EXPECT_EQ(c.fg, frame ? 14 : -1) << "column " << col;
      EXPECT_EQ(c.bg, frame ? 1 : -1) << "column " << col;
    }
    EXPECT_EQ(s.cell(row, 40).bg, -1);
    EXPECT_EQ(s.cell(row, 65).bg, -1);
  }
}

TEST_F(PlayScreen, ANewGameShowsZerosInThePanel) {
  pilpnl();
  EXPECT_EQ(host.take_output(kChan).substr(0, 12), sgr(14, 0));
  Screen &s = screen();
  // row_text drops trailing blanks, so the match also proves that nothing follows the nine digits
  // in columns 68 to 76.
  EXPECT_EQ(s.row_text(3), std::string(67, ' ') + "000000000");
  for (int row : {6, 9, 12, 15}) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(s.row_text(row), std::string(71, ' ') + "0");
    EXPECT_EQ(s.cell(row, 72).fg, 14);
    EXPECT_EQ(s.cell(row, 72).bg, 0);
  }
}

TEST_F(PlayScreen, ThePanelCentresEachValueInItsField) {
  // A value of n digits starts at column 72 - n/2, rounded down: 1000 has four, so it runs from 70
  // to 73, and the ten digits of 2147483647 run from 67 to 76.
  const struct {
    int value, first, last;  // columns the value is written at
  } cases[] = {
      {0, 72, 72}, {9, 72, 72}, {10, 71, 72}, {99, 71, 72}, {100, 71, 73},
      {1000, 70, 73}, {12345, 70, 74}, {2147483647, 67, 76},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.value);
    clear();
    rec.pieces = rec.cells = rec.lines = k.value;
    rec.score = k.value;
    pilpnl();
    Screen &s = screen();
    const std::string v = std::to_string(k.value);
    for (int row : {9, 12, 15}) {
      EXPECT_EQ(s.text(row, k.first, k.last), v) << "row " << row;
      EXPECT_EQ(s.row_text(row).size(), static_cast<size_t>(k.last)) << "row " << row;
    }
    char score[16];
    // Nine digits is a minimum width: 2147483647 takes ten and reaches column 77, hence the
    // measured length below.
    std::snprintf(score, sizeof score, "%09d", k.value);
    EXPECT_EQ(s.text(3, 68, 67 + static_cast<int>(std::strlen(score))), score);
  }
  for (int level = 0; level <= 9; ++level) {
    rec.level = level;
    pilpnl();
    EXPECT_EQ(screen().text(6, 71, 73), " " + std::to_string(level) + " ");
  }
}

TEST_F(PlayScreen, AGrowingValueCoversItsOldDigitsWithoutAnErase) {
  // The values pair the last of one width with the first of the next. From 9 to 10 the field grows
  // left, 72 to 71; from 99 to 100 it grows right, 72 to 73. The new span covers the old one each
  // time.
  for (int v : {0, 9, 10, 99, 100, 999, 1000, 9999, 10000}) {
    rec.pieces = v;
    pilpnl();
    std::string row = screen().row_text(9);  // a stale digit would show beside the value
    EXPECT_EQ(row.substr(row.find_first_not_of(' ')), std::to_string(v));
  }
}

TEST_F(PlayScreen, ThePreviewWritesAllSixteenCells) {
  // Twelve X's fill columns 66 to 77, the eight columns of the box and two on either side, so both
  // a cell left unwritten and a write outside the box would show.
  for (int row = 19; row <= 22; ++row) btuxmt(kChan, (cup(66, row) + "XXXXXXXXXXXX").c_str());
  host.take_output(kChan);
  rec.nxt.mask = kBar;  // 0000/0110/0000/0000
  rec.nxt.color = 10;
  pilprv();
  std::string bytes = host.take_output(kChan);
  size_t escapes = 0;
  // Colour escapes end in m and the preview's other bytes hold none, so counting that letter
  // counts them.
  for (size_t at = bytes.find("m"); at != std::string::npos; at = bytes.find("m", at + 1)) ++escapes;
  EXPECT_EQ(escapes, 1u);  // one colour escape for all sixteen cells
  EXPECT_NE(bytes.find(sgr(10, 0)), std::string::npos);
  Screen &s = screen();
  int blocks = 0;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      bool cell = i == 1 && (j == 1 || j == 2);
      for (int k = 0; k < 2; ++k) {
        Cell c = s.cell(19 + i, 68 + 2 * j + k);
        EXPECT_EQ(c.ch, cell ? kFullBlock : ' ') << i << ", " << j;
        EXPECT_EQ(c.fg, 10) << i << ", " << j;
        blocks += c.ch == kFullBlock;
      }
    }
    EXPECT_EQ(s.text(19 + i, 66, 67), "XX");  // beside the box: untouched
    EXPECT_EQ(s.text(19 + i, 76, 77), "XX");
  }
  EXPECT_EQ(blocks, 4);  // two cells of two columns
}

// A spawn rewrites only what changes: the digits of the panel that differ
// from what it shows, and the preview cells whose content changes; the
// screen ends as a whole redraw would leave it.
TEST_F(PlayScreen, ASpawnRewritesOnlyTheDigitsAndPreviewCellsThatChange) {
  rec.score = 995;
  rec.pieces = 9;
  rec.cells = 40;
  rec.nxt.mask = kBar;  // 0000/0110/0000/0000
  rec.nxt.color = 10;
  pilpnl();
  pilprv();
  host.take_output(kChan);

  rec.score = 1000;
  rec.pieces = 10;
  rec.cells = 44;
  pilpnl();
  // Only the last four score digits differ, from column 73. After "10" the cursor is at row 9,
  // column 73; three line feeds and a backspace bring it to row 12, column 72, the second digit of
  // 44.
  EXPECT_EQ(host.take_output(kChan), sgr("36") + "\x1b[3;73H1000" + cup(71, 9) + "10" + "\n\n\n\b4")
      << "score 000000995 to 000001000, pieces 9 to 10, cells 40 to 44";
  rec.nxt.mask = kSquare;  // 0000/0110/0110/0000: two cells more, same colour
  pilprv();
  // The square adds row 21, columns 70 to 73. \xDB is the full block in the PC character set, two
  // to a cell.
  EXPECT_EQ(host.take_output(kChan), sgr("32") + "\x1b[9B\b\b\b" + "\xDB\xDB\xDB\xDB")
      << "on from the panel's last digit: nine rows down, three columns back";
  rec.nxt.mask = kTee;  // 0000/0111/0010/0000, another colour: every cell that shows a block
  rec.nxt.color = 12;
  pilprv();
  // The new colour forces the row of three out whole, though two of its cells already showed
  // blocks. On the next row the square's left cell is blanked with two spaces before the stem is
  // drawn.
  EXPECT_EQ(host.take_output(kChan), sgr("34") + "\x1b[A\x1b[4D" + "\xDB\xDB\xDB\xDB\xDB\xDB" + "\n\x1b[6D" +
                                         "  \xDB\xDB")
      << "on from the square's last cell: a row up, two cells back";

  Screen &s = screen();
  EXPECT_EQ(s.text(3, 68, 76), "000001000");
  EXPECT_EQ(s.row_text(9), std::string(70, ' ') + "10");
  EXPECT_EQ(s.row_text(12), std::string(70, ' ') + "44");
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const bool cell = pilbit(kTee, i, j);
      for (int k = 0; k < 2; ++k) {
        Cell c = s.cell(19 + i, 68 + 2 * j + k);
        EXPECT_EQ(c.ch, cell ? kFullBlock : ' ') << i << ", " << j;
        // Blanks that were not rewritten keep an earlier foreground, so only blocks have a colour
        // to check.
        if (cell) {
          EXPECT_EQ(c.fg, 12) << i << ", " << j;
        }
        EXPECT_EQ(c.bg, 0) << i << ", " << j;
      }
    }
  // The short relative moves above are right only while the record's idea of the cursor matches
  // the terminal's.
  EXPECT_EQ(s.cursor(), (std::pair<int, int>{rec.lstrow, rec.lstcol})) << "no park: where the module knows it";
}

TEST_F(PlayScreen, ThePreviewLeavesTheCallersPromptBufferAlone) {
  clrprf();
  prf("collected");
  rec.nxt.mask = kSquare;
  rec.nxt.color = 4;
  pilprv();
  // prfptr marks the end of the collected text, so this compares exactly what prf gathered before
  // the preview was drawn.
  EXPECT_EQ(std::string(prfbuf, prfptr), "collected");
  EXPECT_EQ(host.take_output(kChan).find("collected"), std::string::npos);
  clrprf();
}

TEST_F(PlayScreen, WithoutColourNothingSendsAColourEscape) {
  rec.opts = 0;
  rec.nxt.mask = kTee;
  rec.nxt.color = 9;
  pilfrm();
  pilpnl();
  pilprv();
  std::string bytes = host.take_output(kChan);
  EXPECT_EQ(bytes.find('m'), std::string::npos);
  EXPECT_EQ(screen().cell(1, 50).ch, kLowerHalf);
  EXPECT_EQ(screen().cell(1, 50).fg, -1);
  // The top row of the T is 0111, three cells from column 70 to 75: the shapes are still drawn,
  // only the colours are left out.
  EXPECT_EQ(screen().text(20, 70, 75), "\u2588\u2588\u2588\u2588\u2588\u2588");
}

}  // namespace
}  // namespace pilo::test
