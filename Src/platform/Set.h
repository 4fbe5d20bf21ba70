/*
 * Set operations become bitwise operations on one 64-bit word, so copying, comparing and combining
 * sets cost no allocation and work in constant expressions. Include and Exclude change the set in
 * place, while the operators build a new one.
 */
#pragma once
// A set of an enumeration, one bit per member (the class library's "set of").
#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace wodex {

template <typename E>
class TSet {
  static_assert(std::is_enum_v<E>, "TSet holds members of an enumeration");

 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> AMembers) {
    for (E LMember : AMembers) FBits |= Bit(LMember);
  }
  // The bits are taken unchecked: one that matches no enumerator still counts in Empty and in
  // comparisons.
  static constexpr TSet FromBits(uint64_t ABits) {
    TSet LSet;
    LSet.FBits = ABits;
    return LSet;
  }

  constexpr uint64_t Bits() const { return FBits; }
  constexpr bool Contains(E AMember) const { return (FBits & Bit(AMember)) != 0; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr TSet& Include(E AMember) {
    FBits |= Bit(AMember);
    return *this;
  }
  constexpr TSet& Exclude(E AMember) {
    FBits &= ~Bit(AMember);
    return *this;
  }

  friend constexpr TSet operator+(TSet A, TSet B) { return FromBits(A.FBits | B.FBits); }
  friend constexpr TSet operator-(TSet A, TSet B) { return FromBits(A.FBits & ~B.FBits); }
  friend constexpr TSet operator*(TSet A, TSet B) { return FromBits(A.FBits & B.FBits); }
  friend constexpr bool operator==(TSet A, TSet B) { return A.FBits == B.FBits; }

 private:
  // An enumerator of value 3 gives bit 8. Values must lie in 0..63, as a larger shift is
  // undefined.
  static constexpr uint64_t Bit(E AMember) { return uint64_t(1) << static_cast<unsigned>(AMember); }
  uint64_t FBits = 0;
};

}  // namespace wodex
