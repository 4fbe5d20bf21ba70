#pragma once
// Objects that outside text names by number: adapters, memory streams and the
// capture pause flag. A file name or URL carries the object's decimal address;
// the number is looked up here and never cast to a pointer. An object registers
// in its constructor and leaves before its events are cleared; a look-up pins
// it for the length of a callback, and leaving waits until no callback of
// another thread holds it.
#include <cstdint>
#include <string_view>
#include <typeindex>
#include <utility>

namespace wodex {

namespace live_detail {
void Add(std::type_index AKind, uintptr_t AKey);
// Stops new look-ups at once, then waits until every pin that another thread
// holds is released (pumping main-thread calls when called on the main thread).
void Remove(std::type_index AKind, uintptr_t AKey);
bool Pin(std::type_index AKind, uintptr_t AKey);
void Unpin(std::type_index AKind, uintptr_t AKey);
}  // namespace live_detail

// Strict decimal parse of a whole text (no sign, blanks or trailing bytes).
bool ParseObjectNumber(std::string_view AText, uint64_t& ANumber);

template <typename T>
class TLivePin {
 public:
  TLivePin() = default;
  TLivePin(const TLivePin&) = delete;
  TLivePin& operator=(const TLivePin&) = delete;
  TLivePin(TLivePin&& AOther) noexcept : FObject(std::exchange(AOther.FObject, nullptr)) {}
  TLivePin& operator=(TLivePin&& AOther) noexcept {
    if (this != &AOther) {
      Reset();
      FObject = std::exchange(AOther.FObject, nullptr);
    }
    return *this;
  }
  ~TLivePin() { Reset(); }
  T* get() const { return FObject; }
  T* operator->() const { return FObject; }
  T& operator*() const { return *FObject; }
  explicit operator bool() const { return FObject != nullptr; }
  void Reset() {
    if (FObject) live_detail::Unpin(std::type_index(typeid(T)), reinterpret_cast<uintptr_t>(FObject));
    FObject = nullptr;
  }

 private:
  template <typename>
  friend class LiveRegistry;
  explicit TLivePin(T* AObject) : FObject(AObject) {}
  T* FObject = nullptr;
};

// One registry per kind of object T (the kind is part of the key, so the number
// of an object of another kind is unknown here).
template <typename T>
class LiveRegistry {
 public:
  static void Add(T* AObject) { live_detail::Add(Kind(), Key(AObject)); }
  static void Remove(T* AObject) { live_detail::Remove(Kind(), Key(AObject)); }
  static uint64_t NumberOf(const T* AObject) { return Key(AObject); }
  // The live object of that number, pinned; empty when none is registered.
  static TLivePin<T> Find(uint64_t ANumber) {
    const auto LKey = static_cast<uintptr_t>(ANumber);
    if (LKey != ANumber || !live_detail::Pin(Kind(), LKey)) return {};
    // The registry holds exactly the addresses of live registered objects, so
    // the number is known to be one of them.
    return TLivePin<T>(reinterpret_cast<T*>(LKey));
  }
  static TLivePin<T> Find(std::string_view ADecimal) {
    uint64_t LNumber = 0;
    if (!ParseObjectNumber(ADecimal, LNumber)) return {};
    return Find(LNumber);
  }

 private:
  static std::type_index Kind() { return std::type_index(typeid(T)); }
  static uintptr_t Key(const T* AObject) { return reinterpret_cast<uintptr_t>(AObject); }
};

}  // namespace wodex
