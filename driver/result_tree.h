#pragma once
#include <array>
#include <string>
#include <string_view>

namespace orvale {

// Every name the command writes, and the orders it writes them in. The front end reads the
// same lists from result_tree.tcl, which the build generates from these.
namespace tree {

// The per-file tables, results/NAME/NAME + suffix.
inline constexpr char kSpect[] = "_spect.txt";
inline constexpr char kPow[] = "_pow.txt";
inline constexpr char kFreq[] = "_freq.txt";
inline constexpr char kShannon[] = "_shannon.txt";
inline constexpr char kAci[] = "_aci.txt";
inline constexpr char kSurf[] = "_surf.txt";
inline constexpr char kAciIf[] = "_aciIf.txt";
inline constexpr char kSurfIf[] = "_surfIf.txt";
inline constexpr char kAciIfTot[] = "_AciIfTot.txt";
inline constexpr char kTotPow[] = "_TotPow.txt";
inline constexpr char kTotFreq[] = "_TotFreq.txt";
inline constexpr char kAciTot[] = "_AciTot.txt";
inline constexpr char kLev[] = "_lev.txt";
inline constexpr char kLevDiff[] = "_levDiff.txt";
inline constexpr char kLevRapp[] = "_levRapp.txt";
inline constexpr char kAciEvenness[] = "_AciEvenness.txt";
// Where a sound's ACI rows beyond memory go, with a unique ending; it never has a name for long.
inline constexpr char kAciRowsScratch[] = "_aciRows.";

// The cross-file tables of a batch, results/ + name.
inline constexpr char kShannonAll[] = "shannonAll.txt";
inline constexpr char kLevAll[] = "levAll.txt";
inline constexpr char kAciTotAll[] = "AciTotAll.txt";
inline constexpr char kAciIfTotAll[] = "AciIfTotAll.txt";
inline constexpr char kEvennessAll[] = "EvennessAll.txt";
inline constexpr char kPowTotAll[] = "powTotAll.txt";
inline constexpr char kTotFreqAll[] = "TotFreqAll.txt";
inline constexpr char kLevDiffAll[] = "levDiffAll.txt";
inline constexpr char kLevRappAll[] = "levRappAll.txt";
inline constexpr char kSummary[] = "Summary.txt";

// The trace files in the current directory: only ever appended to.
inline constexpr char kParametri[] = "parametri.txt";
inline constexpr char kRand[] = "rand.txt";
inline constexpr char kDebug[] = "DEBUG_C.txt";

inline constexpr char kResults[] = "results";

// A table, or a column, with the name the front end knows it by.
struct NamedTable {
    const char* key;
    const char* name;  // a per-file suffix, a file name under results/ or a column
};
inline constexpr std::array<NamedTable, 16> kPerFile = {{
    {"spect", kSpect}, {"pow", kPow}, {"freq", kFreq}, {"shannon", kShannon},
    {"aci", kAci}, {"surf", kSurf}, {"aciIf", kAciIf}, {"surfIf", kSurfIf},
    {"aciIfTot", kAciIfTot}, {"totPow", kTotPow}, {"totFreq", kTotFreq}, {"aciTot", kAciTot},
    {"lev", kLev}, {"levDiff", kLevDiff}, {"levRapp", kLevRapp}, {"aciEvenness", kAciEvenness},
}};

// What a sound empties before its first interval, in this order: the tables its intervals
// append to. The rest are written whole after the last one.
inline constexpr std::array<const char*, 10> kEmptiedPerFile = {
    kSpect, kAci, kSurf, kShannon, kPow, kFreq, kLevDiff, kAciIf, kSurfIf, kAciIfTot,
};

// The cross-file tables, in the order a batch empties them before its first sound.
inline constexpr std::array<const char*, 9> kCrossFile = {
    kShannonAll, kLevAll, kAciTotAll, kAciIfTotAll, kEvennessAll, kPowTotAll, kTotFreqAll, kLevDiffAll, kLevRappAll,
};

// Every table directly under results/, by the name the front end knows it by.
inline constexpr std::array<NamedTable, 10> kBatchTables = {{
    {"shannonAll", kShannonAll}, {"levAll", kLevAll}, {"aciTotAll", kAciTotAll}, {"aciIfTotAll", kAciIfTotAll},
    {"evennessAll", kEvennessAll}, {"powTotAll", kPowTotAll}, {"totFreqAll", kTotFreqAll},
    {"levDiffAll", kLevDiffAll}, {"levRappAll", kLevRappAll}, {"summary", kSummary},
}};

// Summary.txt's header, one column per cell of a sound's row, in the order they are written.
inline constexpr std::array<NamedTable, 9> kSummaryColumns = {{
    {"powTot", "PowTotAll"}, {"freqTot", "FreqTotAll"}, {"aciTot", "AciTotAll"}, {"shannon", "ShannonAll"},
    {"aciIfTot", "AciIfTotAll"}, {"lev", "LevAll"}, {"levDiff", "LevDiffAll"}, {"levRapp", "LevRappAll"},
    {"evenness", "EvennessAll"},
}};

// The tables whose row a sound ends with "\n" once it is done, in this order; levRappAll's
// single cell ends its own line.
inline constexpr std::array<const char*, 9> kTerminated = {
    kShannonAll, kLevAll, kAciTotAll, kAciIfTotAll, kEvennessAll, kPowTotAll, kTotFreqAll, kLevDiffAll, kSummary,
};

inline constexpr std::array<const char*, 3> kTraceFiles = {kParametri, kRand, kDebug};

}  // namespace tree

// Text after the last '/' and before the last '.'; a backslash is an ordinary character.
std::string baseName(const std::string& fileName);

// "results/" + sndBase + "/" + sndBase + suffix; only '/' separates directories.
std::string resultPath(const std::string& sndBase, const char* suffix);

// "results/" + sndBase: the sound's directory.
std::string resultDir(const std::string& sndBase);

// "results/" + name: a cross-file table or Summary.txt.
std::string crossFilePath(const char* name);

// The header line of Summary.txt.
std::string summaryHeader();

}  // namespace orvale
