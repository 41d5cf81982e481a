#pragma once

#include <exception>
#include <string>

namespace halvern {

// The general exception: a failure that carries a message text. Every
// exception class of the program derives from it.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}

  const std::string& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// The general conversion error: a text that is not the number it should be.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// The conversion error for a value that cannot become the type asked for
// (a null or an object reference read as text, for instance).
class EVariantError : public Exception {
 public:
  using Exception::Exception;
};

// The message of any exception: Exception's own, what() otherwise.
std::string MessageOf(const std::exception& error);

}  // namespace halvern
