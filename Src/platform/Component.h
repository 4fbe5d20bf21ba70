#pragma once
// Object and component base classes standing in for the class library's.
#include <functional>
#include <string>
#include <vector>

namespace wodex {

class TComponent;

// Root of the system's classes: a class name for log lines and, for objects that
// report on behalf of a component (an encoder task for its encoder), that
// component.
class TObject {
 public:
  virtual ~TObject() = default;
  virtual std::string ClassName() const { return "TObject"; }
  // The component this object reports for in log lines; nullptr for none.
  virtual TComponent* ReportsFor() const { return nullptr; }
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// A component has an owner, which frees it, and a name.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner = nullptr);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  std::string ClassName() const override { return "TComponent"; }
  TComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& AName) { FName = AName; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int AIndex) const { return FComponents[static_cast<size_t>(AIndex)]; }
  // True while the design environment edits the component; never at run time here.
  bool Designing() const { return false; }

 private:
  void Insert(TComponent* AComponent);
  void Remove(TComponent* AComponent);

  TComponent* FOwner;
  std::string FName;
  std::vector<TComponent*> FComponents;
};

}  // namespace wodex
