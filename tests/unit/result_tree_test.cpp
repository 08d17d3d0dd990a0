#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "driver/result_tree.h"

namespace tree = orvale::tree;

TEST(BaseName, CutsAtLastSlashAndLastDot)
{
    const struct { const char* path; const char* want; } cases[] = {
        {"rec/site1/dawn.wav", "dawn"}, {"dawn.wav", "dawn"}, {"rec/dawn", "dawn"},
        {"rec.old/dawn", "dawn"}, {"rec/dawn.take.wav", "dawn.take"},
        {"rec\\site\\dawn.wav", "rec\\site\\dawn"}, {"rec/.wav", ""}, {"", ""}, {"a/b/", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(orvale::baseName(c.path), c.want) << c.path;
}

TEST(ResultPath, JoinsWithSlashesEvenForAnEmptyBase)
{
    EXPECT_EQ(orvale::resultPath("dawn", tree::kAci), "results/dawn/dawn_aci.txt");
    EXPECT_EQ(orvale::resultPath("", tree::kAci), "results//_aci.txt");
    EXPECT_EQ(orvale::resultDir("dawn"), "results/dawn");
    EXPECT_EQ(orvale::crossFilePath(tree::kSummary), "results/Summary.txt");
}

TEST(ResultTree, ListsAgreeWithEachOther)
{
    EXPECT_EQ(orvale::summaryHeader(),
              "PowTotAll\tFreqTotAll\tAciTotAll\tShannonAll\tAciIfTotAll\tLevAll\tLevDiffAll\tLevRappAll\tEvennessAll\n");

    // A sound ends its row in every cross-file table but levRappAll, whose one cell ends its
    // line, and in Summary.txt last; in the order the tables are emptied.
    std::vector<std::string> ended;
    for (const char* t : tree::kCrossFile)
        if (std::string(t) != tree::kLevRappAll) ended.push_back(t);
    ended.push_back(tree::kSummary);
    EXPECT_EQ(ended, std::vector<std::string>(tree::kTerminated.begin(), tree::kTerminated.end()));

    std::set<std::string> keys, suffixes;
    for (const auto& t : tree::kPerFile) {
        EXPECT_TRUE(keys.insert(t.key).second) << t.key;
        EXPECT_TRUE(suffixes.insert(t.name).second) << t.name;
    }
    for (const char* s : tree::kEmptiedPerFile) EXPECT_EQ(suffixes.count(s), 1u) << s;

    // The front end finds every batch table by name: the cross-file tables and Summary.txt.
    std::set<std::string> batch(tree::kCrossFile.begin(), tree::kCrossFile.end());
    batch.insert(tree::kSummary);
    std::set<std::string> named;
    for (const auto& t : tree::kBatchTables) named.insert(t.name);
    EXPECT_EQ(named, batch);
}
