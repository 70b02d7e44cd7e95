// The Linux folders of this build (the CMake cache variables
// ZAV_PREFERENCES_DIR and ZAV_APPLICATIONS_DIR, with ZAV_DEBUG_MARKER for
// completeness), where FSFindFolder looks while ZAV_LOCAL_DOMAIN_ROOT is
// unset. Compiled apart for each library made of the layer's objects: the
// test-only one looks in folders of the build tree instead, so that no test
// ever reaches the machine's own.
#include "files/FilesInternal.hpp"

#if !defined(ZAV_PREFERENCES_DIR) || !defined(ZAV_APPLICATIONS_DIR) || !defined(ZAV_DEBUG_MARKER)
#error "the build names the Linux folders (ZAV_PREFERENCES_DIR, ZAV_APPLICATIONS_DIR, ZAV_DEBUG_MARKER)"
#endif

namespace zavfs {

zavsys::LocalDomain localDomain()
{
    return zavsys::localDomain({ZAV_PREFERENCES_DIR, ZAV_APPLICATIONS_DIR, ZAV_DEBUG_MARKER});
}

} // namespace zavfs
