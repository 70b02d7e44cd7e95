// zavrec where names the store's form: XML, or binary (as plutil, defaults,
// plistlib or libplist may leave it), which the first change through the
// library saves as XML; check reads a binary store as the library does.
#include "ToolFixture.hpp"

#include <string>

namespace {

using namespace tooltest;

TEST_F(ToolTest, WhereNamesTheFormUntilTheFirstChangeSavesXML)
{
    const std::string value =
        "{'MirelloGallery':[" + rec("MirelloGallery", "US  ", "en  ", "420 ", 0) + "]}";
    writeFile(storePath(), zavtest::plistlibDumps(value, true));

    Result where = zavrec({"where"});
    EXPECT_EQ(where.status, 0) << where.err;
    EXPECT_NE(where.out.find("store exists:   yes\nstore form:     binary property list; the "
                             "first change saves it as XML\n"),
              std::string::npos)
        << where.out;
    Result check = zavrec({"check"});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out, "form: binary property list\nno problems found\n");
    // The reads see the records of the binary store.
    Result list = zavrec({"list"});
    EXPECT_NE(list.out.find("MirelloGallery  MirelloGallery"), std::string::npos) << list.out;

    Result write = zavrec({"write", "MirelloGallery", "Settings", "--version", "421"});
    EXPECT_EQ(write.status, 0) << write.err;
    EXPECT_EQ(readFile(storePath()).rfind("<?xml", 0), 0u);
    EXPECT_NE(zavrec({"where"}).out.find("store form:     XML property list\n"), std::string::npos);
    EXPECT_EQ(zavrec({"check"}).out, "form: XML property list\nno problems found\n");
}

// No file, no form.
TEST_F(ToolTest, WhereNamesNoFormWithoutAStore)
{
    EXPECT_EQ(zavrec({"where"}).out.find("store form:"), std::string::npos);
}

} // namespace
