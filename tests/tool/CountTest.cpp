// zavrec count: the numbers the plain reads deliver.
#include "ToolFixture.hpp"

namespace {

using namespace tooltest;

// An application that is in the store but counts 0 still succeeds; only a name the store does not
// have gives status 1 and a message.
TEST_F(ToolTest, CountFollowsThePlainReads)
{
    makeFixture();
    EXPECT_EQ(zavrec({"count"}).out, "2\n");
    EXPECT_EQ(zavrec({"count", "MirelloGallery"}).out, "2\n");
    Result vd = zavrec({"count", "Varno Develop"});
    EXPECT_EQ(vd.status, 0);
    EXPECT_EQ(vd.out, "0\n");
    Result none = zavrec({"count", "Nobody"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "zavrec: there is no application named 'Nobody' in the store\n");
}

} // namespace
