/*
 * Keeps both sides of component ownership in step: a constructor enters the component in its
 * owner's list, and a destructor frees its children before leaving that list.
 */
#include "platform/Component.h"

#include <algorithm>

namespace wodex {

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
  if (FOwner) FOwner->Insert(this);
}

TComponent::~TComponent() {
  // Free the owned components, last inserted first.
  while (!FComponents.empty()) {
    TComponent* LChild = FComponents.back();
    FComponents.pop_back();
    // Cleared first, so the child's destructor does not call Remove on this list.
    LChild->FOwner = nullptr;
    delete LChild;
  }
  if (FOwner) FOwner->Remove(this);
}

void TComponent::Insert(TComponent* AComponent) { FComponents.push_back(AComponent); }

void TComponent::Remove(TComponent* AComponent) {
  FComponents.erase(std::remove(FComponents.begin(), FComponents.end(), AComponent), FComponents.end());
}

}  // namespace wodex
