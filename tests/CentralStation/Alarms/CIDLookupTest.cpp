/*
 * Tests loading Contact ID codes from a file of fixed 33-byte records: a three-digit code followed
 * by 30 bytes of text. It covers how DoTrans cuts and trims text, and the "CID translation for
 * NNN" fallback for unknown or blank codes. It also covers which malformed records are skipped and
 * traced, and reload and clear. It checks the engine-wide gpCIDLookup creators and readers running
 * alongside reloads. The fixture turns on file tracing in a temporary home, so the skip and load
 * messages can be read back from the trace log.
 */
#include "CentralStation/Alarms/CIDLookup.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/Trace.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/TempHome.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// One 33-byte record: the code as given, the text space-padded to 30 bytes.
std::string Record(const std::string& code, const std::string& text) {
  // resize pads with spaces, or cuts, to exactly one record. For example, Record("130",
  // "Burglary") is "130Burglary" followed by 22 spaces.
  std::string record = code + text;
  record.resize(kCIDCodeSize + kCIDTextSize, ' ');
  return record;
}

std::string Trans(const CIDLookup& lookup, int eventNumber) {
  // The output buffer is always kCIDTransSize bytes. A failed DoTrans is reported with the event
  // number, and the text is taken up to its terminator.
  char out[kCIDTransSize];
  EXPECT_TRUE(lookup.DoTrans(eventNumber, out, sizeof out)) << eventNumber;
  return out;
}

class CIDLookupTest : public ::testing::Test {
 protected:
  CIDLookupTest() {
    // File tracing lets TraceText read the loader's skip and load messages.
    trace_.SetFileTrace(true);
    trace_.SetEnabled(true);
  }
  // The temporary home serves as the program folder, which the default constructor reads.
  std::string CidPath() const { return home_.Home() + "cid.pf"; }
  std::string TraceText() const { return ReadFile(home_.Home() + "PCZarnTRC.log"); }

  testsupport::TempHome home_;
  clsTrace trace_;
};

TEST_F(CIDLookupTest, TranslatesCodesFromTheProgramFolder) {
  WriteFile(CidPath(), Record("130", "Burglary") + Record("061", "Low-numbered code") +
                           Record("132", std::string(30, 'X')) + Record("133", "") +
                           Record("134", "   Entry/Exit") +
                           // 28 bytes, then a two-byte character across the cut.
                           Record("135", std::string(28, 'y') + "\xC3\xA9"));
  const CIDLookup lookup;  // finds cid.pf in the program folder
  // All six count, including record 133 whose text is blank.
  EXPECT_EQ(lookup.Count(), 6u);

  // A full 30-byte text comes back as 29 bytes. Leading spaces are dropped. Record 135 would be
  // split inside its two-byte character at 29 bytes, so it cuts back to 28. The fallback pads the
  // number to three characters, so 0 gives 000 and -7 gives -07.
  const struct {
    int event;
    std::string text;
  } cases[] = {
      {130, "Burglary"},
      {61, "Low-numbered code"},  // keyed by number, not by the text "061"
      {132, std::string(29, 'X')},
      {133, "CID translation for 133"},  // blank text
      {134, "Entry/Exit"},
      {135, std::string(28, 'y')},  // never half a character
      {999, "CID translation for 999"},  // not in the file
      {0, "CID translation for 000"},
      {-7, "CID translation for -07"},
  };
  for (const auto& c : cases) EXPECT_EQ(Trans(lookup, c.event), c.text) << c.event;
}

TEST_F(CIDLookupTest, MalformedRecordsAreSkippedAndTraced) {
  // Counting from 1, records 1 to 3 and record 5 are rejected, and records 4 and 6 load. The final
  // piece is only 15 bytes, shorter than a record, so 150 is not loaded.
  WriteFile(CidPath(), Record("1A0", "Bad code") + Record(" 31", "Blank in code") +
                           Record("140", "Line\nbreak") + Record("130", "Burglary") +
                           Record("130", "Second burglary") + Record("141", "Polling loop open") +
                           "150Gas detected");  // short final record
  const CIDLookup lookup;
  EXPECT_EQ(lookup.Count(), 2u);
  EXPECT_EQ(Trans(lookup, 130), "Burglary");  // the first of two records wins
  EXPECT_EQ(Trans(lookup, 141), "Polling loop open");
  for (int event : {140, 150}) {
    EXPECT_EQ(Trans(lookup, event), "CID translation for " + std::to_string(event));
  }

  // Trace messages number records from 1 and quote the code as read.
  const std::string trace = TraceText();
  EXPECT_NE(trace.find("CIDLookup: record 1 (code '1A0') skipped: code is not three digits"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("record 2 (code ' 31') skipped"), std::string::npos);
  EXPECT_NE(trace.find("record 3 (code '140') skipped: control character in text"),
            std::string::npos);
  EXPECT_NE(trace.find("record 5 (code '130') skipped: code repeats an earlier record"),
            std::string::npos);
  EXPECT_NE(trace.find("CIDLookup: 2 Contact ID codes loaded"), std::string::npos);
}

TEST_F(CIDLookupTest, RecordsWrittenAsLinesAreNotMisread) {
  // A newline after each record shifts every later record by one byte.
  WriteFile(CidPath(), Record("130", "Burglary") + "\n" + Record("131", "Perimeter") + "\n" +
                           Record("132", "Interior") + "\n");
  const CIDLookup lookup;
  // Only the first 33-byte slot lines up. The second slot starts at the newline, so its code is
  // "\n13", and the third starts " \n1". Both fail the digit check, and the 3 bytes left over are
  // too short for a record.
  EXPECT_EQ(lookup.Count(), 1u);
  EXPECT_EQ(Trans(lookup, 130), "Burglary");
  EXPECT_EQ(Trans(lookup, 131), "CID translation for 131");
  EXPECT_EQ(Trans(lookup, 132), "CID translation for 132");
}

TEST_F(CIDLookupTest, MissingFileGivesAnEmptyTable) {
  // With no file, the table is empty, every lookup falls back, and the trace names the path tried.
  const CIDLookup lookup(home_.Home() + "absent/cid.pf");
  EXPECT_EQ(lookup.Count(), 0u);
  EXPECT_EQ(Trans(lookup, 130), "CID translation for 130");
  EXPECT_NE(TraceText().find("CIDLookup: cannot open " + home_.Home() + "absent/cid.pf"),
            std::string::npos);
}

TEST_F(CIDLookupTest, ReloadReplacesAndClearEmpties) {
  WriteFile(CidPath(), Record("130", "Burglary") + Record("131", "Perimeter"));
  CIDLookup lookup(CidPath());
  WriteFile(CidPath(), Record("130", "Intrusion"));
  // LoadFile returns the count it loaded and replaces the whole table, so 131 from the first load
  // is gone.
  EXPECT_EQ(lookup.LoadFile(), 1u);
  EXPECT_EQ(Trans(lookup, 130), "Intrusion");
  EXPECT_EQ(Trans(lookup, 131), "CID translation for 131");

  // Clear empties the table without reading the file.
  lookup.Clear();
  EXPECT_EQ(lookup.Count(), 0u);
  EXPECT_EQ(Trans(lookup, 130), "CID translation for 130");
}

TEST_F(CIDLookupTest, OutputTooSmallOrNullIsRefused) {
  WriteFile(CidPath(), Record("130", "Burglary"));
  const CIDLookup lookup(CidPath());
  char small[kCIDTransSize - 1];
  std::memset(small, '#', sizeof small);
  // A buffer one byte short is refused, and nothing is written to it.
  EXPECT_FALSE(lookup.DoTrans(130, small, sizeof small));
  EXPECT_EQ(small[0], '#');
  // A null buffer is refused even when the size is right.
  EXPECT_FALSE(lookup.DoTrans(130, nullptr, kCIDTransSize));
}

TEST_F(CIDLookupTest, ShippedFileLoadsEveryRecord) {
  const std::string path = ZARN_DATA_FILES_DIR "/cid.pf";
  const std::string content = ReadFile(path);
  // Any bytes past the last whole record would form a partial record that the loader does not
  // load.
  ASSERT_EQ(content.size() % sizeof(CIDRecord), 0u) << "cid.pf holds whole records only";
  const CIDLookup lookup(path);
  EXPECT_EQ(lookup.Count(), content.size() / sizeof(CIDRecord)) << TraceText();
  EXPECT_EQ(lookup.Count(), 245u);
  // None of the shipped records trips a skip message.
  EXPECT_EQ(TraceText().find("skipped"), std::string::npos) << TraceText();

  const struct {
    int event;
    const char* text;
  } cases[] = {
      {100, "Medical"},      {110, "Fire"},
      {130, "Burglary"},     {301, "AC Loss"},
      {401, "O/C by user"},  {441, "Armed STAY"},
      {602, "Periodic test report"}, {928, "User code for event"},
  };
  for (const auto& c : cases) EXPECT_EQ(Trans(lookup, c.event), c.text) << c.event;
}

TEST_F(CIDLookupTest, EngineCreatorsOwnOnlyWhatTheyCreate) {
  WriteFile(CidPath(), Record("130", "Burglary"));
  // No engine-wide lookup may exist before the test starts.
  ASSERT_EQ(gpCIDLookup, nullptr);
  CreateCIDLookup();
  ASSERT_NE(gpCIDLookup, nullptr);
  CIDLookup* first = gpCIDLookup;
  // A second create keeps the object the first one made.
  CreateCIDLookup();
  EXPECT_EQ(gpCIDLookup, first);
  EXPECT_EQ(Trans(*gpCIDLookup, 130), "Burglary");
  DeleteCIDLookup();
  EXPECT_EQ(gpCIDLookup, nullptr);
  // A second delete, with nothing left to free, must do no harm.
  DeleteCIDLookup();

  // An object registered by someone else is used, never replaced or freed.
  CIDLookup other(CidPath());
  testsupport::EngineGlobalsGuard globals;
  // From here, gpCIDLookup points at an object this test owns on its stack.
  globals.Claim(gpCIDLookup, &other);
  CreateCIDLookup();
  EXPECT_EQ(gpCIDLookup, &other);
  DeleteCIDLookup();
  // Delete leaves the claimed object registered and does not free it.
  EXPECT_EQ(gpCIDLookup, &other);
}

TEST_F(CIDLookupTest, ReadersSeeWholeTablesWhileReloading) {
  WriteFile(CidPath(), Record("130", "Burglary"));
  CIDLookup lookup(CidPath());
  // Four readers make 2000 lookups each, while the main thread loads and clears the table 50
  // times.
  std::vector<std::thread> readers;
  std::vector<int> bad(4, 0);
  for (int& badCount : bad) {
    readers.emplace_back([&lookup, &badCount] {
      for (int i = 0; i < 2000; ++i) {
        char out[kCIDTransSize];
        lookup.DoTrans(130, out, sizeof out);
        const std::string text = out;
        // Any text other than the loaded translation or the fallback means a reader saw a table in
        // the middle of being rebuilt or freed.
        if (text != "Burglary" && text != "CID translation for 130") ++badCount;
      }
    });
  }
  for (int i = 0; i < 50; ++i) {
    lookup.LoadFile();
    lookup.Clear();
  }
  for (std::thread& reader : readers) reader.join();
  for (int badCount : bad) EXPECT_EQ(badCount, 0);
}

}  // namespace
