// What dump writes, load reads, however deep the store: the JSON reader
// bounds nesting where the property-list reader does (512 containers, the
// top one counted), and counts it as that reader does, so that a typed
// value's wrapper ({"$real": ...}, {"$dict": {...}}) is no level of its own.
#include "ToolFixture.hpp"

#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace tooltest;

// The XML of a store nested `depth` containers deep, the root counted: one
// record whose key "deep" holds arrays down to `leaf` (an XML value, or a
// dictionary whose one key "$x" holds the leaf when `dictLast`).
std::string nestedStore(int depth, const std::string &leaf, bool dictLast = false)
{
    if (depth == 1) return "<plist version=\"1.0\"><dict/></plist>";
    std::string xml = "<plist version=\"1.0\"><dict><key>A</key><array>";
    if (depth >= 3) {
        xml += "<dict><key>name</key><string>R</string>";
        for (const char *key : {"information", "language", "region", "version"})
            xml += std::string("<key>") + key + "</key><integer>538976288</integer>";
        int arrays = depth - 3 - (dictLast ? 1 : 0);
        if (arrays > 0 || dictLast) {
            xml += "<key>deep</key>";
            for (int i = 0; i < arrays; ++i)
                xml += "<array>";
            xml += dictLast ? "<dict><key>$x</key>" + leaf + "</dict>" : leaf;
            for (int i = 0; i < arrays; ++i)
                xml += "</array>";
        }
        xml += "</dict>";
    }
    return xml + "</array></dict></plist>";
}

class NestingTest : public ToolTest {
  protected:
    void TearDown() override
    {
        for (const auto &f : files_)
            unlink(f.c_str());
        ToolTest::TearDown();
    }
    std::string file(const std::string &content)
    {
        files_.push_back(tempFile());
        writeFile(files_.back(), content);
        return files_.back();
    }
    std::vector<std::string> files_;
};

TEST_F(NestingTest, WhatDumpWritesLoadReadsAtEveryDepthTheReaderTakes)
{
    const struct {
        int depth;
        std::string leaf;
        bool dictLast;
    } cases[] = {
        {1, "", false},
        {256, "<integer>1</integer>", false},
        {300, "<string>deep</string>", false},
        {512, "<integer>1</integer>", false},
        // Typed values: a real in its {"$real": ...} and the deepest
        // dictionary in {"$dict": {...}}, two JSON objects more.
        {512, "<real>1.5</real>", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + c.leaf);
        const std::string original = nestedStore(c.depth, c.leaf, c.dictLast);
        writeFile(storePath(), original);
        Result dump = zavrec({"dump"});
        ASSERT_EQ(dump.status, 0) << dump.err;
        const std::string dumped = file(dump.out);
        // Into no store: the load makes it from the dump alone.
        ASSERT_EQ(unlink(storePath().c_str()), 0);
        Result load = zavrec({"load", dumped});
        EXPECT_EQ(load.status, 0) << load.err;
        EXPECT_EQ(zavrec({"dump"}).out, dump.out);
        if (c.depth > 2) {
            std::string out;
            ASSERT_EQ(zavtest::runPython("import plistlib,sys\n"
                                         "a=plistlib.loads(sys.argv[1].encode())\n"
                                         "print(a==plistlib.load(open(sys.argv[2],'rb')))\n",
                                         {original, storePath()}, &out),
                      0);
            EXPECT_EQ(out, "True\n");
        }
        // And over the store it came from: nothing differs.
        Result again = zavrec({"load", dumped});
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.out, "");
    }
}

// One level more is refused by both readers, each with its message.
TEST_F(NestingTest, OneLevelBeyondIsRefusedByBoth)
{
    writeFile(storePath(), nestedStore(513, "<integer>1</integer>"));
    Result dump = zavrec({"dump"});
    EXPECT_EQ(dump.status, 1);
    EXPECT_EQ(dump.err, "zavrec: the store file " + storePath() +
                            " cannot be read: it is not a valid property list\n");
    const std::string xml = file(nestedStore(513, "<integer>1</integer>"));
    Result fromXml = zavrec({"load", xml});
    EXPECT_EQ(fromXml.status, 1);
    EXPECT_NE(fromXml.err.find(" is not a valid property list: "), std::string::npos)
        << fromXml.err;
    EXPECT_NE(fromXml.err.find("nesting deeper than 512"), std::string::npos) << fromXml.err;

    // The JSON (into no store): the top object, the list, the record, and
    // arrays below.
    ASSERT_EQ(unlink(storePath().c_str()), 0);
    auto json = [](int arrays) {
        return "{\"A\": [{\"name\": \"R\", \"deep\": " + std::string(arrays, '[') + "1" +
               std::string(arrays, ']') + "}]}";
    };
    EXPECT_EQ(zavrec({"load", "--dry-run", file(json(509))}).status, 3);
    Result fromJson = zavrec({"load", "--dry-run", file(json(510))});
    EXPECT_EQ(fromJson.status, 1);
    EXPECT_EQ(fromJson.err,
              "zavrec: " + files_.back() + ": line 1, column 539: nested more than 512 deep\n");
    // However the wrappers nest: "$dict" is no level of its own, but a key
    // "$dict" beside another is one.
    std::string wrapped = "{\"A\": [{\"name\": \"R\", \"deep\": " + std::string(508, '[') +
                          "{\"$dict\": {\"$x\": {\"$real\": \"1.5\"}}}" + std::string(508, ']') +
                          "}]}";
    EXPECT_EQ(zavrec({"load", "--dry-run", file(wrapped)}).status, 3);
    std::string beside = "{\"A\": [{\"name\": \"R\", \"deep\": " + std::string(508, '[') +
                         "{\"$dict\": {\"$x\": 1}, \"y\": 2}" + std::string(508, ']') + "}]}";
    Result besideResult = zavrec({"load", "--dry-run", file(beside)});
    EXPECT_EQ(besideResult.status, 1);
    EXPECT_NE(besideResult.err.find("nested more than 512 deep"), std::string::npos)
        << besideResult.err;
}

} // namespace
