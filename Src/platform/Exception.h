#pragma once
// Exception classes standing in for the class library's.
#include <cstdarg>
#include <stdexcept>
#include <string>

namespace wodex {

// Base of every exception the system raises; Message() is the text shown to hosts.
class Exception : public std::exception {
 public:
  explicit Exception(std::string AMessage) : FMessage(std::move(AMessage)) {}
  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string AMessage) { FMessage = std::move(AMessage); }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

// A malformed number or time in a text.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// printf-style formatting into a std::string (the C locale's rules for numbers
// are not applied here: callers format numbers with the helpers that ignore it).
std::string Format(const char* AFormat, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* AFormat, va_list AArgs);

}  // namespace wodex
