// zavrec where and zavrec check name the store's form: XML, or binary (as
// plutil, defaults, plistlib or libplist may leave it), which the first
// change through the library saves as XML.
#include "ToolFixture.hpp"

#include <string>

namespace {

using namespace tooltest;

TEST_F(ToolTest, WhereAndCheckNameTheFormUntilTheFirstChangeSavesXML)
{
    const std::string value =
        "{'MirelloGallery':[" + rec("MirelloGallery", "US  ", "en  ", "420 ", 0) + "]}";
    writeFile(storePath(), zavtest::plistlibDumps(value, true));
    const std::string binary = "binary; the first change saves it as XML";

    Result where = zavrec({"where"});
    EXPECT_EQ(where.status, 0) << where.err;
    EXPECT_NE(where.out.find("store exists:   yes\nstore form:     " + binary + "\n"),
              std::string::npos)
        << where.out;
    Result check = zavrec({"check"});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out, "no problems found (the store is " + binary + ")\n");
    EXPECT_EQ(viaJson(zavrec({"check", "--json"}).out, "print(d['form'], d['problems'])\n"),
              "binary []\n");
    // The reads see the records of the binary store.
    Result list = zavrec({"list"});
    EXPECT_NE(list.out.find("MirelloGallery  MirelloGallery"), std::string::npos) << list.out;

    Result write = zavrec({"write", "MirelloGallery", "Settings", "--version", "421"});
    EXPECT_EQ(write.status, 0) << write.err;
    EXPECT_EQ(readFile(storePath()).rfind("<?xml", 0), 0u);
    EXPECT_NE(zavrec({"where"}).out.find("store form:     XML\n"), std::string::npos);
    EXPECT_EQ(viaJson(zavrec({"check", "--json"}).out, "print(d['form'])\n"), "XML\n");
}

// No file, no form.
TEST_F(ToolTest, NoFormWithoutAStore)
{
    EXPECT_EQ(zavrec({"where"}).out.find("store form:"), std::string::npos);
    EXPECT_EQ(viaJson(zavrec({"check", "--json"}).out, "print(d['form'])\n"), "None\n");
}

} // namespace
