/* The key names of the tests' keyboard tools (kwin-keys, gnome-keys) and
 * their evdev codes (linux/input-event-codes.h): ctrl shift alt super space
 * enter tab escape backspace home end delete, a-z, 0-9, f1-f12, or a code
 * as a number. */
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

enum { MAX_CODE = 256 };

typedef struct {
  const char *name;
  uint32_t code;
} KeyName;

static const KeyName key_names[] = {
    {"escape", 1},     {"backspace", 14}, {"tab", 15},   {"enter", 28},   {"ctrl", 29},   {"shift", 42},
    {"alt", 56},       {"space", 57},     {"super", 125}, {"minus", 12},  {"comma", 51},  {"period", 52},
    {"slash", 53},     {"f1", 59},        {"f2", 60},    {"f3", 61},      {"f4", 62},     {"f5", 63},
    {"f6", 64},        {"f7", 65},        {"f8", 66},    {"f9", 67},      {"f10", 68},    {"f11", 87},
    {"f12", 88},       {"rightctrl", 97}, {"rightalt", 100}, {"home", 102}, {"end", 107}, {"delete", 111},
};

/* The letters' and digits' codes, in the order of the alphabet. */
static const uint32_t letter_codes[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                          49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
static const uint32_t digit_codes[10] = {11, 2, 3, 4, 5, 6, 7, 8, 9, 10};

static int key_code(const char *name, uint32_t *code) {
  if (strlen(name) == 1 && name[0] >= 'a' && name[0] <= 'z') {
    *code = letter_codes[name[0] - 'a'];
    return 1;
  }
  if (strlen(name) == 1 && name[0] >= '0' && name[0] <= '9') {
    *code = digit_codes[name[0] - '0'];
    return 1;
  }
  for (size_t i = 0; i < sizeof key_names / sizeof key_names[0]; ++i) {
    if (strcmp(key_names[i].name, name) == 0) {
      *code = key_names[i].code;
      return 1;
    }
  }
  char *end = NULL;
  long number = strtol(name, &end, 10);
  if (end != name && *end == '\0' && number > 0 && number < MAX_CODE) {
    *code = (uint32_t)number;
    return 1;
  }
  return 0;
}

/* The key and whether Shift goes with it, for one character of `type`. */
static int char_key(char c, uint32_t *code, int *shifted) {
  *shifted = 0;
  if (c >= 'A' && c <= 'Z') {
    *shifted = 1;
    c = (char)(c - 'A' + 'a');
  }
  char name[2] = {c, '\0'};
  switch (c) {
    case ' ': return key_code("space", code);
    case '.': return key_code("period", code);
    case ',': return key_code("comma", code);
    case '-': return key_code("minus", code);
    case '/': return key_code("slash", code);
    default: return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? key_code(name, code) : 0;
  }
}

