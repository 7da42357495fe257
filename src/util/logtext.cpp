// logtext.cpp - control characters of outside text escaped for log and trace lines; see
// logtext.h.
#include "util/logtext.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vtr {
namespace {

constexpr bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// The escape of one control character; answers its length (2 or 4).
size_t EscapeOf(unsigned char c, char out[4]) {
  static const char kHex[] = "0123456789abcdef";
  out[0] = '\\';
  switch (c) {
    case '\n':
      out[1] = 'n';
      return 2;
    case '\r':
      out[1] = 'r';
      return 2;
    case '\t':
      out[1] = 't';
      return 2;
    default:
      out[1] = 'x';
      out[2] = kHex[c >> 4];
      out[3] = kHex[c & 0xF];
      return 4;
  }
}

// One conversion of the format with its value taken from args; appended to out.
template <typename T>
void PutValue(std::string* out, const std::string& spec, T value) {
  char buf[128];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = std::snprintf(buf, sizeof buf, spec.c_str(), value);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof buf) {
    out->append(buf, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), spec.c_str(), value);
#pragma GCC diagnostic pop
  out->append(big.data(), static_cast<size_t>(n));
}

}  // namespace

bool ut_HasControls(std::string_view text) {
  for (char c : text)
    if (IsControl(static_cast<unsigned char>(c))) return true;
  return false;
}

std::string ut_EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char esc[4];
  // Runs of plain characters are appended whole: a traced value may be megabytes long, and
  // a call per character is what an unoptimised (sanitizer) build feels.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const size_t run = i;
    while (i < n && bytes[i] >= 0x20 && bytes[i] != 0x7F) ++i;
    out.append(text.data() + run, i - run);
    if (i < n) out.append(esc, EscapeOf(bytes[i++], esc));
  }
  return out;
}

size_t ut_EscapeControls(std::string_view text, char* out, size_t capacity) {
  size_t len = 0;
  char esc[4];
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    size_t n = IsControl(u) ? EscapeOf(u, esc) : 1;
    if (len + n > capacity) break;
    if (n == 1) {
      out[len] = c;
    } else {
      std::memcpy(out + len, esc, n);
    }
    len += n;
  }
  return len;
}

void ut_AppendFormatEscaped(std::string* out, const char* format, va_list args) {
  if (format == nullptr) return;
  va_list ap;
  va_copy(ap, args);
  for (const char* p = format; *p != '\0';) {
    if (*p != '%') {
      const char* next = std::strchr(p, '%');
      size_t n = next ? static_cast<size_t>(next - p) : std::strlen(p);
      out->append(p, n);
      p += n;
      continue;
    }
    if (p[1] == '%') {
      out->push_back('%');
      p += 2;
      continue;
    }
    // The conversion: flags, width, precision ("*" read from the arguments), length.
    std::string spec = "%";
    const char* q = p + 1;
    while (*q != '\0' && std::strchr("-+ #0", *q)) spec.push_back(*q++);
    for (int part = 0; part < 2; ++part) {  // width, then "." precision
      if (part == 1) {
        if (*q != '.') break;
        spec.push_back(*q++);
      }
      if (*q == '*') {
        spec += std::to_string(va_arg(ap, int));
        ++q;
      } else {
        while (*q >= '0' && *q <= '9') spec.push_back(*q++);
      }
    }
    int longs = 0;       // l count; 'h' values arrive promoted to int
    bool sized = false;  // z, j, t: a 64-bit value here
    while (*q != '\0' && std::strchr("hlzjt", *q)) {
      if (*q == 'l') ++longs;
      if (*q == 'z' || *q == 'j' || *q == 't') sized = true;
      spec.push_back(*q++);
    }
    const char conv = *q;
    if (conv == '\0') break;
    spec.push_back(conv);
    p = q + 1;
    switch (conv) {
      case 'd':
      case 'i':
        if (longs >= 2 || sized) {
          PutValue(out, spec, va_arg(ap, long long));
        } else if (longs == 1) {
          PutValue(out, spec, va_arg(ap, long));
        } else {
          PutValue(out, spec, va_arg(ap, int));
        }
        break;
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        if (longs >= 2 || sized) {
          PutValue(out, spec, va_arg(ap, unsigned long long));
        } else if (longs == 1) {
          PutValue(out, spec, va_arg(ap, unsigned long));
        } else {
          PutValue(out, spec, va_arg(ap, unsigned));
        }
        break;
      case 'p':
        PutValue(out, spec, va_arg(ap, void*));
        break;
      case 'f':
      case 'e':
      case 'g':
      case 'E':
      case 'G':
        PutValue(out, spec, va_arg(ap, double));
        break;
      case 'c': {
        char c = static_cast<char>(va_arg(ap, int));
        spec.back() = 's';
        PutValue(out, spec, ut_EscapeControls(std::string_view(&c, 1)).c_str());
        break;
      }
      case 's': {
        const char* s = va_arg(ap, const char*);
        PutValue(out, spec, s ? ut_EscapeControls(s).c_str() : "(null)");
        break;
      }
      default:  // a conversion not listed: nothing more is formatted
        p = q + std::strlen(q);
        break;
    }
  }
  va_end(ap);
}

}  // namespace vtr
