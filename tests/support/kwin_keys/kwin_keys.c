/* kwin-keys: presses and releases keys on a KWin desktop through its fake
 * input, as if the user typed them. For the tests' own key injection: KWin
 * grants fake input to a client only under KWIN_WAYLAND_NO_PERMISSION_CHECKS
 * or by its .desktop file.
 *
 *   kwin-keys COMMAND...   runs the commands in order, then exits
 *   kwin-keys -            reads one command a line from standard input and
 *                          answers each with "ok" (or "error ...") once
 *                          KWin has taken it, so a caller can hold keys
 *                          across the steps of a test
 *
 * Commands (key names: ctrl shift alt super space enter tab escape
 * backspace home end delete, a-z, 0-9, f1-f12, or an evdev code as a number):
 *
 *   down KEY     press KEY
 *   up KEY       release KEY
 *   tap KEY      press and release KEY
 *   type TEXT    type TEXT on a US layout (letters, digits, space, . , - /)
 *
 * The Wayland display is WAYLAND_DISPLAY's. Every key still pressed at the
 * exit is released. */

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <wayland-client.h>

#include "fake-input-client.h"

enum { KEY_RELEASED = 0, KEY_PRESSED = 1, MAX_CODE = 256 };

typedef struct {
  struct wl_display *display;
  struct org_kde_kwin_fake_input *fake_input;
  unsigned char held[MAX_CODE];
} Keys;

typedef struct {
  const char *name;
  uint32_t code;
} KeyName;

/* evdev codes (linux/input-event-codes.h) */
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

static void send_key(Keys *keys, uint32_t code, uint32_t state) {
  org_kde_kwin_fake_input_keyboard_key(keys->fake_input, code, state);
  keys->held[code] = state == KEY_PRESSED;
}

static void on_global(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
                      uint32_t version) {
  Keys *keys = data;
  if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4) {
    keys->fake_input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
  }
}

static void on_global_remove(void *data, struct wl_registry *registry, uint32_t name) {
  (void)data, (void)registry, (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

/* Runs one command; 0 with a message on a fault. KWin has taken the keys
 * once the round trip returns. */
static int run(Keys *keys, const char *verb, const char *argument, const char **error) {
  uint32_t code = 0;
  if (strcmp(verb, "type") == 0) {
    for (const char *c = argument; *c != '\0'; ++c) {
      int shifted = 0;
      if (!char_key(*c, &code, &shifted)) {
        *error = "a character that type cannot type";
        return 0;
      }
      if (shifted) send_key(keys, 42, KEY_PRESSED);
      send_key(keys, code, KEY_PRESSED);
      send_key(keys, code, KEY_RELEASED);
      if (shifted) send_key(keys, 42, KEY_RELEASED);
    }
  } else if (strcmp(verb, "down") == 0 || strcmp(verb, "up") == 0 || strcmp(verb, "tap") == 0) {
    if (!key_code(argument, &code)) {
      *error = "an unknown key";
      return 0;
    }
    if (verb[0] != 'u') send_key(keys, code, KEY_PRESSED);
    if (verb[0] != 'd') send_key(keys, code, KEY_RELEASED);
  } else {
    *error = "an unknown command";
    return 0;
  }
  if (wl_display_roundtrip(keys->display) < 0) {
    *error = "the Wayland connection failed";
    return 0;
  }
  return 1;
}

static void release_all(Keys *keys) {
  for (uint32_t code = 0; code < MAX_CODE; ++code) {
    if (keys->held[code]) send_key(keys, code, KEY_RELEASED);
  }
  wl_display_roundtrip(keys->display);
}

static int run_lines(Keys *keys) {
  char line[4096];
  while (fgets(line, sizeof line, stdin) != NULL) {
    line[strcspn(line, "\n")] = '\0';
    char *space = strchr(line, ' ');
    const char *argument = "";
    if (space != NULL) {
      *space = '\0';
      argument = space + 1;
    }
    const char *error = NULL;
    if (run(keys, line, argument, &error)) {
      printf("ok\n");
    } else {
      printf("error %s\n", error);
    }
    fflush(stdout);
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: kwin-keys -|COMMAND... (down KEY, up KEY, tap KEY, type TEXT)\n");
    return 2;
  }
  Keys keys = {0};
  keys.display = wl_display_connect(NULL);
  if (keys.display == NULL) {
    fprintf(stderr, "kwin-keys: no Wayland display\n");
    return 1;
  }
  struct wl_registry *registry = wl_display_get_registry(keys.display);
  wl_registry_add_listener(registry, &registry_listener, &keys);
  wl_display_roundtrip(keys.display);
  if (keys.fake_input == NULL) {
    fprintf(stderr, "kwin-keys: the compositor offers no fake input (version 4)\n");
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(keys.fake_input, "Parlavo tests", "plays the user's keyboard in the tests");

  int status = 0;
  if (strcmp(argv[1], "-") == 0) {
    status = run_lines(&keys);
  } else {
    for (int i = 1; i + 1 < argc && status == 0; i += 2) {
      const char *error = NULL;
      if (!run(&keys, argv[i], argv[i + 1], &error)) {
        fprintf(stderr, "kwin-keys: %s %s: %s\n", argv[i], argv[i + 1], error);
        status = 1;
      }
    }
    if ((argc - 1) % 2 != 0 && status == 0) {
      fprintf(stderr, "kwin-keys: %s needs an argument\n", argv[argc - 1]);
      status = 2;
    }
  }
  release_all(&keys);
  org_kde_kwin_fake_input_destroy(keys.fake_input);
  wl_registry_destroy(registry);
  wl_display_disconnect(keys.display);
  return status;
}
