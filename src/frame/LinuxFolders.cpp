// The Linux folders of this build (the CMake cache variables
// ZAV_PREFERENCES_DIR, ZAV_APPLICATIONS_DIR and ZAV_DEBUG_MARKER), used while
// ZAV_LOCAL_DOMAIN_ROOT is unset: the debug marker's place, and what the
// tool shows. Compiled apart for each library made of the library's
// objects: the test-only archive names folders of the build tree instead,
// so that no test ever reaches the machine's own.
#include "frame/Frame.hpp"

#if !defined(ZAV_PREFERENCES_DIR) || !defined(ZAV_APPLICATIONS_DIR) || !defined(ZAV_DEBUG_MARKER)
#error "the build names the Linux folders (ZAV_PREFERENCES_DIR, ZAV_APPLICATIONS_DIR, ZAV_DEBUG_MARKER)"
#endif

namespace zav {

zavsys::LocalDomain localDomain()
{
    return zavsys::localDomain({ZAV_PREFERENCES_DIR, ZAV_APPLICATIONS_DIR, ZAV_DEBUG_MARKER});
}

} // namespace zav
