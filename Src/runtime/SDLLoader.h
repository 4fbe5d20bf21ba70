#pragma once
// The shared SDL2 initialisation.
namespace wodex {
// Called by the SDL2 binding module around binding and unbinding.
void SDL2AfterFixup();
void SDL2BeforeUnfix();
void SDL2AfterUnfix();
}  // namespace wodex
