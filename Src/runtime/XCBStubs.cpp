/*
 * Binds libxcb and three extension libraries on demand as one unit: either every table is filled
 * or all are cleared. XCBLoad walks CLibraries in order, opens each file, fills its table and at
 * the end records success in GLoaded. GLock covers the whole walk, so a second thread waits for
 * the first one's result instead of binding the same pointers.
 */
#include "runtime/XCBStubs.h"

#include <dlfcn.h>

#include <iterator>
#include <mutex>

#include "platform/Exception.h"

namespace wodex {
WX_BEGIN_ENTRY_DECLS
WX_XCB_ENTRIES(WX_DEFINE_ENTRY)
WX_XCB_SHM_ENTRIES(WX_DEFINE_ENTRY)
WX_XCB_XFIXES_ENTRIES(WX_DEFINE_ENTRY)
WX_XCB_SHAPE_ENTRIES(WX_DEFINE_ENTRY)
WX_END_ENTRY_DECLS

xcb_extension_t* xcb_shm_ext = nullptr;
xcb_extension_t* xcb_xfixes_ext = nullptr;
xcb_extension_t* xcb_shape_ext = nullptr;

namespace {

const TStubEntry GCore[] = {WX_XCB_ENTRIES(WX_TABLE_ENTRY)};
// The last row binds a variable, not a function: the address found for xcb_shm_id is itself the
// xcb_extension_t* wanted, so it goes into the slot unchanged.
const TStubEntry GShm[] = {WX_XCB_SHM_ENTRIES(WX_TABLE_ENTRY) {"xcb_shm_id", &xcb_shm_ext, false}};
const TStubEntry GXFixes[] = {WX_XCB_XFIXES_ENTRIES(WX_TABLE_ENTRY) {"xcb_xfixes_id", &xcb_xfixes_ext, false}};
const TStubEntry GShape[] = {WX_XCB_SHAPE_ENTRIES(WX_TABLE_ENTRY) {"xcb_shape_id", &xcb_shape_ext, false}};

struct TXCBLibrary {
  const char* FileName;
  const TStubEntry* Entries;
  std::size_t Count;
};

// libxcb first: the extension libraries need it.
const TXCBLibrary CLibraries[] = {
    {"libxcb.so.1", GCore, std::size(GCore)},
    {"libxcb-shm.so.0", GShm, std::size(GShm)},
    {"libxcb-xfixes.so.0", GXFixes, std::size(GXFixes)},
    {"libxcb-shape.so.0", GShape, std::size(GShape)},
};

// dlerror() is per thread: read right after the failing call.
std::string DlErrorText() {
  // Null when no error is pending, and a std::string may not be built from null.
  const char* LText = ::dlerror();
  return LText ? LText : "unknown error";
}

std::mutex GLock;
bool GLoaded = false;  // guarded by GLock; set once, never cleared

}  // namespace

bool XCBLoad(const TPathFileName& APath, std::string& AError) {
  std::lock_guard<std::mutex> LLock(GLock);
  if (GLoaded) return true;
  for (const TXCBLibrary& L : CLibraries) {
    uint32_t LCode = 0;
    // Never closed: the X connections of the process use the code until it ends.
    TLibHandle LHandle = MyLoadLibrary(APath, L.FileName, LCode);
    if (!LHandle) {
      AError = Format("Load library %s error(#%u): %s", L.FileName, LCode, DlErrorText().c_str());
      // All four tables are cleared, not just this one: if libxcb-xfixes.so.0 fails to load, the
      // core and shm pointers are already set and would look usable.
      for (const TXCBLibrary& M : CLibraries) ClearEntries(M.Entries, M.Count);
      return false;
    }
    try {
      FixupEntries(L.FileName, LHandle, L.Entries, L.Count);
    } catch (const Exception& E) {
      AError = E.Message();
      for (const TXCBLibrary& M : CLibraries) ClearEntries(M.Entries, M.Count);
      return false;
    }
  }
  GLoaded = true;
  return true;
}

}  // namespace wodex
