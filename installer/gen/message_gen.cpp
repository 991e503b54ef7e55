// Build tool: turns the message source (name, tab, text) into the message table include file.
// Usage: message_gen cp932|utf8 INPUT OUTPUT. In cp932 mode the input has been converted to
// CP932 and a second byte of a double-byte character is never read as a backslash escape.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

bool IsLeadByte(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

bool Unescape(const std::string& text, bool cp932, std::string& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (cp932 && IsLeadByte(b) && i + 1 < text.size()) {
      out += text[i];
      out += text[++i];
      continue;
    }
    if (b != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) {
      return false;
    }
    switch (text[i]) {
      case 'n':
        out += '\n';
        break;
      case 'b':
        out += '\b';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: message_gen cp932|utf8 INPUT OUTPUT\n";
    return 2;
  }
  const bool cp932 = std::string(argv[1]) == "cp932";
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::cerr << "message_gen: cannot read " << argv[2] << "\n";
    return 1;
  }
  std::ostringstream out;
  out << "// Generated from installer/messages.txt; do not edit.\n";
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.empty() || line[0] == '#') {
      continue;
    }
    const size_t tab = line.find('\t');
    std::string text;
    if (tab == std::string::npos || tab == 0 || !Unescape(line.substr(tab + 1), cp932, text)) {
      std::cerr << argv[2] << ":" << number << ": expected NAME<tab>TEXT with \\n, \\b or \\\\\n";
      return 1;
    }
    out << "PELLIX_MESSAGE(" << line.substr(0, tab) << ", \"";
    for (unsigned char c : text) {
      char octal[5];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      out << octal;
    }
    out << "\")\n";
  }
  std::ofstream file(argv[3], std::ios::binary);
  file << out.str();
  return file ? 0 : 1;
}
