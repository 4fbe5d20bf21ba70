/*
 * Fills one list of component classes during static initialization and hands it out read-only. The
 * constructor of GModuleInit calls Register, which appends a row per class with a factory made
 * from the Make template. A user of component_registry picks a row and calls its Create with an
 * owner.
 */
#include "registry/WodexReg.h"

#include <initializer_list>

#include "decoder/FFDecode.h"
#include "encoder/FFEncode.h"
#include "encoder/FrameInput.h"
#include "encoder/FrameOutput.h"
#include "encoder/MemoryAccess.h"
#include "encoder/PacketInput.h"
#include "encoder/WaveInput.h"
#include "encoder/WaveOutput.h"
#include "foundation/FFLog.h"
#include "player/ZIZura.h"

#ifdef WODEX_REGISTER_BITMAP_PLAYER
#include "bitmapplayer/FXPlay.h"
#endif

namespace wodex {

namespace {

struct TComponentClass {
  const char* ClassName;
  TComponentFactory Create;
};

template <typename T>
TComponent* Make(TComponent* AOwner) {
  // T must derive from TComponent and have a constructor that accepts the owner. Each
  // instantiation is a plain function, so its address fits TComponentFactory.
  return new T(AOwner);
}

std::vector<TRegisteredComponent>& Registry() {
  // A function-local static is built on first use, so the vector exists by the time GModuleInit
  // fills it, whatever the order of static initialization.
  static std::vector<TRegisteredComponent> LRegistry;
  return LRegistry;
}

// Appends without looking for duplicates, so a second call of Register would list each class
// twice.
void RegisterComponents(const char* APage, std::initializer_list<TComponentClass> AClasses) {
  for (const TComponentClass& C : AClasses) Registry().push_back({APage, C.ClassName, C.Create});
}

void Register() {
  RegisterComponents("FFmpeg", {
                                   {"TZEDavavi", Make<TZEDavavi>},
                                   {"TFFDecoder", Make<TFFDecoder>},
                                   {"TZOZavozer", Make<TZOZavozer>},
                                   {"TZIZuraer", Make<TZIZuraer>},
#ifdef WODEX_REGISTER_BITMAP_PLAYER
                                   {"TFXPlayer", Make<TFXPlayer>},
#endif
                                   {"TMemoryAccessAdapter", Make<TMemoryAccessAdapter>},
                                   {"TFrameInputAdapter", Make<TFrameInputAdapter>},
                                   {"TPacketInputAdapter", Make<TPacketInputAdapter>},
                                   {"TWaveInputAdapter", Make<TWaveInputAdapter>},
                                   {"TFrameOutputAdapter", Make<TFrameOutputAdapter>},
                                   {"TWaveOutputAdapter", Make<TWaveOutputAdapter>},
                               });
}

// Filled when the library is loaded.
const struct TModuleInit {
  TModuleInit() { Register(); }
} GModuleInit;

}  // namespace

const std::vector<TRegisteredComponent>& component_registry() { return Registry(); }

}  // namespace wodex
