/*
 * Tests the writers of the result tables by running them in a fresh directory and comparing each
 * file's bytes with exact text. A fixture gives every test its own working directory holding
 * `results/s`, and the writers' relative paths resolve inside it. The cases cover undefined cells,
 * negative zero, infinity, NaN, 64-bit sums and where tabs and newlines fall. They also cover the
 * order a batch needs: `startBatch`, then the per-sound writers with their batch flag, then
 * `writeTerminators` and `writeProfile`. Failing opens must raise `RunError` naming the path.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <unistd.h>

#include "driver/result_tree.h"
#include "driver/run_error.h"
#include "driver/tables.h"

namespace fs = std::filesystem;
namespace tree = orvale::tree;
using orvale::IntervalAci;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Each test writes into a fresh directory of its own, the current one while it runs.
class Tables : public ::testing::Test {
protected:
    // The directory is named after the test so tests never share files, and it is wiped first so
    // leftovers from an earlier run cannot match; `results/s` must exist before any writer opens a
    // file there.
    void SetUp() override
    {
        old_ = fs::current_path();
        dir_ = fs::path(::testing::TempDir()) /
               ("tables-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "results" / "s");
        fs::current_path(dir_);
    }
    void TearDown() override
    {
        // The old directory is restored before the removal, so the next test starts from where
        // this one began.
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    static std::string read(const std::string& path)
    {
        // A file that never opened reads as an empty string, so an expected "" cannot tell a
        // missing table from an empty one.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::string perFile(const char* suffix) { return read(orvale::resultPath("s", suffix)); }
    static std::string cross(const char* name) { return read(orvale::crossFilePath(name)); }

    // Each file's whole contents: {path, want}.
    struct Want {
        std::string path;
        const char* want;
    };
    static void expectFiles(std::initializer_list<Want> files)
    {
        for (const auto& f : files) EXPECT_EQ(read(f.path), f.want) << f.path;
    }
    static std::string s(const char* suffix) { return orvale::resultPath("s", suffix); }
    static std::string all(const char* name) { return orvale::crossFilePath(name); }

private:
    fs::path old_, dir_;
};

}  // namespace

TEST_F(Tables, AciRowsUndefinedCellsKeepTheirTwoShapes)
{
    IntervalAci interval;
    interval.aci = {1.5, std::nullopt, -0.0, 1.0 / 3};
    interval.aciIf = {std::nullopt, kInf, 2.25};
    interval.aciIfTot = -0.0;
    orvale::writeAciTables("s", 3, interval);
    // Only `aci` changes, so the second `aciIf` and `aciIfTot` rows repeat the first; the 3 and 4
    // lead each surface line.
    interval.aci = {0.25, 0.0, std::nullopt, 7.0};
    orvale::writeAciTables("s", 4, interval);

    // An undefined table cell is "%f\t " of zero, its surface line an integer zero.
    expectFiles({
        {s(tree::kAci), "1.500000\t0.000000\t -0.000000\t0.333333\t\n"
                        "0.250000\t0.000000\t0.000000\t 7.000000\t\n"},
        {s(tree::kSurf), "3\t0\t1.500000\n3\t1\t0\n3\t2\t-0.000000\n3\t3\t0.333333\n"
                         "4\t0\t0.250000\n4\t1\t0.000000\n4\t2\t0\n4\t3\t7.000000\n"},
        {s(tree::kAciIf), "0.000000\t inf\t2.250000\t\n0.000000\t inf\t2.250000\t\n"},
        {s(tree::kSurfIf), "3\t0\t0\n3\t1\tinf\n3\t2\t2.250000\n4\t0\t0\n4\t1\tinf\n4\t2\t2.250000\n"},
        {s(tree::kAciIfTot), "-0.000000\n-0.000000\n"},
    });
}

TEST_F(Tables, AnEmptyBandStillEndsItsLines)
{
    // With no bins, the row tables still get their newline, the surface table gets nothing and the
    // total prints its default zero.
    orvale::writeAciTables("s", 0, IntervalAci{});
    orvale::writeBandStats("s", IntervalAci{});
    expectFiles({
        {s(tree::kAci), "\n"},
        {s(tree::kAciIf), "\n"},
        {s(tree::kSurf), ""},
        {s(tree::kAciIfTot), "0.000000\n"},
        {s(tree::kPow), "\n"},
        {s(tree::kFreq), "\n"},
    });
}

TEST_F(Tables, BandStatsAndShannonCells)
{
    IntervalAci interval;
    // 4294967296 * 3 = 12884901888 needs more than 32 bits, so a narrower print would show a wrong
    // number here.
    interval.powSum = {0, 4294967296LL * 3, -5};
    interval.freqCount = {0, 9, 1};
    orvale::writeBandStats("s", interval);
    EXPECT_EQ(perFile(tree::kPow), "0\t12884901888\t-5\t\n");
    EXPECT_EQ(perFile(tree::kFreq), "0\t9\t1\t\n");

    // Only calls with the flag true also add a cell to the cross-file table, which is why it holds
    // two cells where the sound's own table holds three.
    orvale::startBatch();
    orvale::writeShannon("s", -0.0, false);
    orvale::writeShannon("s", std::nan(""), true);
    orvale::writeShannon("s", 1.0986122886681098, true);
    EXPECT_EQ(perFile(tree::kShannon), "-0.000000\tnan\t1.098612\t");
    EXPECT_EQ(cross(tree::kShannonAll), "nan\t1.098612\t");
}

TEST_F(Tables, ABatchSoundsTotalsRowsAndSummaryCells)
{
    orvale::startBatch();
    // A fresh batch leaves every cross-file table empty and the summary holding only its header.
    for (const char* t : tree::kCrossFile) EXPECT_EQ(cross(t), "") << t;
    const std::string header = orvale::summaryHeader();
    EXPECT_EQ(cross(tree::kSummary), header);

    orvale::FileAccumulators acc(3, orvale::resultPath("s", tree::kAciRowsScratch));
    // 3000000000 exceeds INT32_MAX; the summary sums 1 + 3000000000 + 0 = 3000000001, occupancy 2
    // + 0 + 5 = 7 and ACI 0.5 + -0.0 + 2.0 = 2.5.
    acc.totPow = {1, 3000000000LL, 0};
    acc.totFreq = {2, 0, 5};
    acc.aciTot = {0.5, -0.0, 2.0};
    acc.aciIfTot = {0.125, 0.0};
    acc.shannonSum = 4.5;
    orvale::LevResult lev;
    lev.lev = {4, 1, 6};
    lev.levDiff = {3, 5};
    lev.levSum = 11;
    lev.levDiffSum = 8;
    // 8 / 11 prints as 0.727273.
    lev.levRapp = 8.0 / 11;
    // In a batch each per-sound row is also copied, newline-ended, to its cross-file table; the
    // sound's own copy gets no newline.
    orvale::writeTotals("s", true, acc);
    orvale::writeLevTables("s", lev, true);
    // A zero total: a zero cell per bin, then the index itself.
    orvale::writeEvennessTables("s", {true, kInf}, 3, true);
    // The lone newline expected in the Shannon table arrives with no Shannon cell written in this
    // test.
    orvale::writeTerminators();
    orvale::RunTotals totals;
    // Adding the same sound twice doubles each bin, so 0.5 and 2.0 become 1.000000 and 4.000000,
    // and the middle bin prints without the minus sign of its cells.
    totals.addFile(acc);
    totals.addFile(acc);
    orvale::writeProfile(totals);

    // Summary: power, occupancy, ACI, Shannon and ACI-If sums, then lev, levDiff, levRapp
    // and evenness, in the header's order.
    EXPECT_EQ(cross(tree::kSummary), header + "3000000001\t7\t2.500000\t4.500000\t0.125000\t"
                                              "11.000000\t8.000000\t0.727273\tinf\t\n");
    expectFiles({
        {s(tree::kTotPow), "1\t3000000000\t0\t"},
        {s(tree::kTotFreq), "2\t0\t5\t"},
        {s(tree::kAciTot), "0.500000\t-0.000000\t2.000000\t"},
        {s(tree::kLev), "4\t1\t6\t"},
        {s(tree::kLevDiff), "3\t5\t"},
        {s(tree::kLevRapp), "0.727273\t"},
        {s(tree::kAciEvenness), "0.000000\t0.000000\t0.000000\tinf\t"},
        {all(tree::kPowTotAll), "1\t3000000000\t0\t\n"},
        {all(tree::kTotFreqAll), "2\t0\t5\t\n"},
        // The profile after an empty line: the two sounds' totals summed.
        {all(tree::kAciTotAll), "0.500000\t-0.000000\t2.000000\t\n\n1.000000\t0.000000\t4.000000\t"},
        {all(tree::kAciIfTotAll), "0.125000\t0.000000\t\n"},
        {all(tree::kLevAll), "4\t1\t6\t\n"},
        {all(tree::kLevDiffAll), "3\t5\t\n"},
        {all(tree::kLevRappAll), "0.727273\n"},
        {all(tree::kEvennessAll), "0.000000\t0.000000\t0.000000\tinf\t\n"},
        {all(tree::kShannonAll), "\n"},
    });
}

TEST_F(Tables, ASingleSoundWritesNoCrossFileTable)
{
    orvale::FileAccumulators acc(2, orvale::resultPath("s", tree::kAciRowsScratch));
    acc.aciTot = {1.0, 2.0};
    acc.aciIfTot = {0.5};
    orvale::writeTotals("s", false, acc);
    // An empty `LevResult` leaves the lev table empty and its ratio at 0.000000.
    orvale::writeLevTables("s", orvale::LevResult{}, false);
    orvale::writeEvennessTables("s", {false, 1.5}, 2, false);
    expectFiles({
        {s(tree::kTotPow), "0\t0\t"},
        {s(tree::kAciTot), "1.000000\t2.000000\t"},
        {s(tree::kLev), ""},
        {s(tree::kLevRapp), "0.000000\t"},
        {s(tree::kAciEvenness), "1.500000\t"},
    });
    // `results` holds only the sound's directory, so nothing was created for the cross-file
    // tables.
    EXPECT_EQ(std::distance(fs::directory_iterator("results"), fs::directory_iterator{}), 1);
}

TEST_F(Tables, AFileThatCannotBeOpenedIsNamed)
{
    // With the sound's directory gone, every open fails, and the message is the path, a colon and
    // the system's reason.
    fs::remove_all("results/s");
    try {
        orvale::writeShannon("s", 1.0, false);
        ADD_FAILURE() << "no error";
    } catch (const orvale::RunError& e) {
        EXPECT_STREQ(e.what(), "results/s/s_shannon.txt: No such file or directory");
    }
    try {
        // The spect file opens as it is built, so its constructor is what throws.
        orvale::SpectFile spect("s");
        ADD_FAILURE() << "no error";
    } catch (const orvale::RunError& e) {
        EXPECT_STREQ(e.what(), "results/s/s_spect.txt: No such file or directory");
    }
}

TEST_F(Tables, SpectLinesAreIntegersOneFramePerLine)
{
    {
        orvale::SpectFile spect("s");
        // The two extremes of a 32-bit integer show that each cell prints in full.
        const std::int32_t a[] = {0, -1, INT32_MAX, INT32_MIN, 95};
        spect.line(a);
        // An empty frame still ends its line, leaving a bare newline.
        spect.line({});
        spect.close();
    }
    EXPECT_EQ(perFile(tree::kSpect), "0\t-1\t2147483647\t-2147483648\t95\t\n\n");
}
