#pragma once
// The components of a library by page, class name and factory, registered in a
// fixed order when the library is loaded. wodex_vcl lists the bitmap player,
// wodex_full does not.
#include <string>
#include <vector>

#include "platform/Component.h"

namespace wodex {

// Makes a component owned by AOwner, or by the caller when AOwner is nullptr.
using TComponentFactory = TComponent* (*)(TComponent* AOwner);

struct TRegisteredComponent {
  std::string Page;
  std::string ClassName;
  TComponentFactory Create;
};

// The registered components, in the order of registration.
const std::vector<TRegisteredComponent>& component_registry();

}  // namespace wodex
