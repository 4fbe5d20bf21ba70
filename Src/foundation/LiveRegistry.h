#pragma once
// Objects that outside text names by number: adapters, memory streams and the
// capture pause flag. A file name or URL carries the object's decimal address;
// the number is looked up here and never cast to a pointer. An object registers
// in its constructor and leaves before its events are cleared; a look-up pins
// it for the length of a callback, and leaving waits until no callback of
// another thread holds it, except a thread that waits for a handler the
// leaving thread is running (TLiveDelivery). Each registration has a serial of
// its own, so that a holder of a number can tell its object from a later one at
// the same address.
#include <cstdint>
#include <string_view>
#include <thread>
#include <typeindex>
#include <utility>

namespace wodex {

namespace live_detail {
void Add(std::type_index AKind, uintptr_t AKey);
// Stops new look-ups at once, then waits until every pin that another thread
// holds is released (pumping main-thread calls when called on the main thread).
// The pins of a thread whose handler of this object the calling thread is
// running (BeginDelivery) are not waited for: that thread waits for the caller.
void Remove(std::type_index AKind, uintptr_t AKey);
// Pins the entry; ASerial 0 accepts any registration, else only that one.
// AFound receives the serial of the pinned registration.
bool Pin(std::type_index AKind, uintptr_t AKey, uint64_t ASerial, uint64_t& AFound);
// Releases a pin of that registration (nothing once it has left).
void Unpin(std::type_index AKind, uintptr_t AKey, uint64_t ASerial);
// The calling thread runs a handler of the entry for ARaiser, which holds a pin
// and waits until the handler returns; EndDelivery ends the latest one.
void BeginDelivery(std::type_index AKind, uintptr_t AKey, std::thread::id ARaiser);
void EndDelivery();
}  // namespace live_detail

// Strict decimal parse of a whole text (no sign, blanks or trailing bytes).
bool ParseObjectNumber(std::string_view AText, uint64_t& ANumber);

template <typename T>
class TLivePin {
 public:
  TLivePin() = default;
  TLivePin(const TLivePin&) = delete;
  TLivePin& operator=(const TLivePin&) = delete;
  TLivePin(TLivePin&& AOther) noexcept
      : FObject(std::exchange(AOther.FObject, nullptr)), FSerial(std::exchange(AOther.FSerial, 0)) {}
  TLivePin& operator=(TLivePin&& AOther) noexcept {
    if (this != &AOther) {
      Reset();
      FObject = std::exchange(AOther.FObject, nullptr);
      FSerial = std::exchange(AOther.FSerial, 0);
    }
    return *this;
  }
  ~TLivePin() { Reset(); }
  T* get() const { return FObject; }
  // The serial of the registration this pin holds (0 when empty).
  uint64_t Serial() const { return FSerial; }
  T* operator->() const { return FObject; }
  T& operator*() const { return *FObject; }
  explicit operator bool() const { return FObject != nullptr; }
  void Reset() {
    if (FObject) live_detail::Unpin(std::type_index(typeid(T)), reinterpret_cast<uintptr_t>(FObject), FSerial);
    FObject = nullptr;
    FSerial = 0;
  }

 private:
  template <typename>
  friend class LiveRegistry;
  TLivePin(T* AObject, uint64_t ASerial) : FObject(AObject), FSerial(ASerial) {}
  T* FObject = nullptr;
  uint64_t FSerial = 0;
};

// Marks, for its lifetime, the calling thread as running a handler of
// AObject on behalf of ARaiser, a thread that holds the object pinned and waits
// for the handler (a hand-over to the main thread). The handler may then free
// the object: leaving the registry does not wait for the raiser, which must
// not touch the object once the handler returned.
template <typename T>
class TLiveDelivery {
 public:
  TLiveDelivery(const T* AObject, std::thread::id ARaiser) {
    live_detail::BeginDelivery(std::type_index(typeid(T)), reinterpret_cast<uintptr_t>(AObject), ARaiser);
  }
  ~TLiveDelivery() { live_detail::EndDelivery(); }
  TLiveDelivery(const TLiveDelivery&) = delete;
  TLiveDelivery& operator=(const TLiveDelivery&) = delete;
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
  static TLivePin<T> Find(uint64_t ANumber) { return Find(ANumber, 0); }
  // Only the registration of that serial (from an earlier pin's Serial()):
  // empty once that object left, also when another took its address.
  static TLivePin<T> Find(uint64_t ANumber, uint64_t ASerial) {
    const auto LKey = static_cast<uintptr_t>(ANumber);
    uint64_t LSerial = 0;
    if (LKey != ANumber || !live_detail::Pin(Kind(), LKey, ASerial, LSerial)) return {};
    // The registry holds exactly the addresses of live registered objects, so
    // the number is known to be one of them.
    return TLivePin<T>(reinterpret_cast<T*>(LKey), LSerial);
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

// Keeps the object that holds it registered for the holder's lifetime. As
// the holder's last member it registers once the other members are made and
// leaves before any of them goes.
template <typename T>
class TLiveRegistration {
 public:
  explicit TLiveRegistration(T* AObject) : FObject(AObject) { LiveRegistry<T>::Add(AObject); }
  ~TLiveRegistration() { LiveRegistry<T>::Remove(FObject); }
  TLiveRegistration(const TLiveRegistration&) = delete;
  TLiveRegistration& operator=(const TLiveRegistration&) = delete;

 private:
  T* const FObject;
};

}  // namespace wodex
