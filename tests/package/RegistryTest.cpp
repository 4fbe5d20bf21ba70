/*
 * Checks the registry of the linked library: its names and their order must equal the wodex_full
 * list, and each factory must make the class its entry names.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Registered.h"
#include "registry/WodexReg.h"

namespace wodex {
namespace {

TEST(Registry, ListsTheComponentsOfTheLibraryInOrder) {
  std::vector<std::string> LNames;
  for (const TRegisteredComponent& LClass : component_registry()) {
    EXPECT_EQ(LClass.Page, "FFmpeg") << LClass.ClassName;
    LNames.push_back(LClass.ClassName);
  }
  EXPECT_EQ(LNames, test::RegisteredFull());
}

TEST(Registry, FactoriesMakeTheirClassOwnedByTheOwner) {
  TComponent LOwner;
  for (const TRegisteredComponent& LClass : component_registry()) {
    TComponent* LComponent = LClass.Create(&LOwner);
    ASSERT_NE(LComponent, nullptr) << LClass.ClassName;
    EXPECT_EQ(LComponent->ClassName(), LClass.ClassName);
    EXPECT_EQ(LComponent->Owner(), &LOwner);
  }
  // The owner holds one object per entry and frees them when it leaves scope, so nothing is
  // deleted here.
  EXPECT_EQ(LOwner.ComponentCount(), static_cast<int>(component_registry().size()));
}

}  // namespace
}  // namespace wodex
