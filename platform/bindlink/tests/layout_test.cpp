// The channel's records byte for byte, as C++ and as C lay them out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bindlink.h"
#include "layout_table.h"

namespace {

const LAYOUTROW kLayoutCpp[] = {
#include "layout_fields.def"
};

TEST(BindlinkLayout, EverySizeAndOffsetMatchesTheFormatInCAndCpp)
{
    const size_t nRows = sizeof(kLayoutCpp) / sizeof(kLayoutCpp[0]);
    ASSERT_EQ(nRows, g_nLayoutC);
    for (size_t i = 0; i < nRows; ++i) {
        SCOPED_TRACE(kLayoutCpp[i].pcWhat);
        EXPECT_EQ(kLayoutCpp[i].cbActual, kLayoutCpp[i].cbExpected) << "C++";
        EXPECT_STREQ(g_aLayoutC[i].pcWhat, kLayoutCpp[i].pcWhat);
        EXPECT_EQ(g_aLayoutC[i].cbActual, kLayoutCpp[i].cbExpected) << "C";
    }
}

// The sizes a client and the server rely on when they walk the reports and clear the payload.
TEST(BindlinkLayout, NamedSizesDescribeTheRecords)
{
    MAPSHM shm{};
    EXPECT_EQ(sizeof(shm.payload.abyPayload), static_cast<size_t>(MAP_PAYLOAD_SPAN));
    EXPECT_EQ(sizeof(shm.payload.aTgts) / sizeof(shm.payload.aTgts[0]), static_cast<size_t>(MAP_MAX_TARGETS + 1));
    EXPECT_EQ(sizeof(shm.payload.aDrvs) / sizeof(shm.payload.aDrvs[0]), static_cast<size_t>(MAP_MAX_DEVICES + 1));
    EXPECT_EQ(sizeof(shm.payload.logins.ent) / sizeof(shm.payload.logins.ent[0]),
              static_cast<size_t>(MAP_MAX_LOGINS + 1));
    EXPECT_EQ(sizeof(shm.payload.aTgts[0].aDrv) / sizeof(shm.payload.aTgts[0].aDrv[0]),
              static_cast<size_t>(MAP_LUN_ENTRIES));
    EXPECT_EQ(sizeof(shm.payload.acl.acIqn) / sizeof(shm.payload.acl.acIqn[0]), static_cast<size_t>(MAP_ACL_IQNS));
    EXPECT_EQ(sizeof(shm.rsp.acRsp), static_cast<size_t>(MAP_RSP_TEXT_SIZE));
    EXPECT_EQ(offsetof(MAPSHM, payload) + sizeof(MAPPAYLOAD), static_cast<size_t>(MAP_SHM_SIZE));
}

} // namespace
