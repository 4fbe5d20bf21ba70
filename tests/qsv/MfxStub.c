/* Stand-in for libmfx in a test library folder: appends "impl major minor"
 * for every MFXInit call to the file named by WODEX_MFX_STUB_RECORD and always
 * fails, so no session can ever reach the real library that FFmpeg uses. */
#include <stdio.h>
#include <stdlib.h>

#include <mfx/mfxsession.h>
#include <mfx/mfxvideo.h>

mfxStatus MFXInit(mfxIMPL impl, mfxVersion* ver, mfxSession* session) {
  const char* name = getenv("WODEX_MFX_STUB_RECORD");
  FILE* f = name ? fopen(name, "a") : NULL;
  if (f) {
    fprintf(f, "%d %d %d\n", (int)impl, ver ? (int)ver->Major : -1, ver ? (int)ver->Minor : -1);
    fclose(f);
  }
  if (session) *session = NULL;
  return MFX_ERR_UNSUPPORTED;
}

mfxStatus MFXClose(mfxSession session) { return MFX_ERR_INVALID_HANDLE; }
mfxStatus MFXQueryIMPL(mfxSession session, mfxIMPL* impl) { return MFX_ERR_INVALID_HANDLE; }
mfxStatus MFXQueryVersion(mfxSession session, mfxVersion* version) { return MFX_ERR_INVALID_HANDLE; }
mfxStatus MFXVideoCORE_SetHandle(mfxSession session, mfxHandleType type, mfxHDL hdl) {
  return MFX_ERR_INVALID_HANDLE;
}
mfxStatus MFXVideoCORE_GetHandle(mfxSession session, mfxHandleType type, mfxHDL* hdl) {
  return MFX_ERR_INVALID_HANDLE;
}
