/* gnome-keys: presses and releases keys on a GNOME Shell desktop through
 * Mutter's own remote-desktop service (org.gnome.Mutter.RemoteDesktop on the
 * session bus), as if the user typed them. For the tests' own key
 * injection: the headless seat has a keyboard only while such a session
 * exists, so the desktop's test set-up keeps one of these running.
 *
 *   gnome-keys -     reads one command a line from standard input and
 *                    answers each with "ok" (or "error ...") once Mutter
 *                    has taken it; prints "ready" once the session runs
 *                    and the seat has its keyboard
 *
 * Commands (key names as in key_names.h):
 *
 *   down KEY     press KEY
 *   up KEY       release KEY
 *   tap KEY      press and release KEY
 *   type TEXT    type TEXT on a US layout (letters, digits, space, . , - /)
 *   move DX DY   move the pointer by DX, DY pixels
 *   click        press and release the left button
 *
 * Every key still pressed at the exit is released, and the session ends. */

#include <stdio.h>

#include <gio/gio.h>

#include "key_names.h"

typedef struct {
  GDBusConnection *bus;
  char *session;
  unsigned char held[MAX_CODE];
} Keys;

static const char *kService = "org.gnome.Mutter.RemoteDesktop";

/* Calls `method` of the session with `parameters` (floating, or NULL); 0
 * with `error` set when Mutter refuses. */
static int session_call(Keys *keys, const char *method, GVariant *parameters, const char **error) {
  GError *failure = NULL;
  GVariant *reply = g_dbus_connection_call_sync(keys->bus, kService, keys->session,
                                                "org.gnome.Mutter.RemoteDesktop.Session", method, parameters, NULL,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, NULL, &failure);
  if (reply == NULL) {
    fprintf(stderr, "gnome-keys: %s: %s\n", method, failure->message);
    g_error_free(failure);
    *error = "Mutter refused the call";
    return 0;
  }
  g_variant_unref(reply);
  return 1;
}

static int send_key(Keys *keys, uint32_t code, gboolean pressed, const char **error) {
  if (!session_call(keys, "NotifyKeyboardKeycode", g_variant_new("(ub)", code, pressed), error)) return 0;
  keys->held[code] = pressed ? 1 : 0;
  return 1;
}

static int run(Keys *keys, const char *verb, const char *argument, const char **error) {
  uint32_t code = 0;
  if (strcmp(verb, "move") == 0) {
    double dx = 0, dy = 0;
    if (sscanf(argument, "%lf %lf", &dx, &dy) != 2) {
      *error = "move needs DX DY";
      return 0;
    }
    return session_call(keys, "NotifyPointerMotionRelative", g_variant_new("(dd)", dx, dy), error);
  }
  if (strcmp(verb, "click") == 0) {
    enum { BTN_LEFT = 0x110 };
    return session_call(keys, "NotifyPointerButton", g_variant_new("(ib)", BTN_LEFT, TRUE), error) &&
           session_call(keys, "NotifyPointerButton", g_variant_new("(ib)", BTN_LEFT, FALSE), error);
  }
  if (strcmp(verb, "type") == 0) {
    for (const char *c = argument; *c != '\0'; ++c) {
      int shifted = 0;
      if (!char_key(*c, &code, &shifted)) {
        *error = "a character that type cannot type";
        return 0;
      }
      if ((shifted && !send_key(keys, 42, TRUE, error)) || !send_key(keys, code, TRUE, error) ||
          !send_key(keys, code, FALSE, error) || (shifted && !send_key(keys, 42, FALSE, error))) {
        return 0;
      }
    }
    return 1;
  }
  if (strcmp(verb, "down") == 0 || strcmp(verb, "up") == 0 || strcmp(verb, "tap") == 0) {
    if (!key_code(argument, &code)) {
      *error = "an unknown key";
      return 0;
    }
    if (verb[0] != 'u' && !send_key(keys, code, TRUE, error)) return 0;
    if (verb[0] != 'd' && !send_key(keys, code, FALSE, error)) return 0;
    return 1;
  }
  *error = "an unknown command";
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 2 || strcmp(argv[1], "-") != 0) {
    fprintf(stderr, "usage: gnome-keys - (commands on stdin: down KEY, up KEY, tap KEY, type TEXT)\n");
    return 2;
  }
  Keys keys = {0};
  GError *failure = NULL;
  keys.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &failure);
  if (keys.bus == NULL) {
    fprintf(stderr, "gnome-keys: no session bus: %s\n", failure->message);
    return 1;
  }
  GVariant *created = g_dbus_connection_call_sync(keys.bus, kService, "/org/gnome/Mutter/RemoteDesktop",
                                                  "org.gnome.Mutter.RemoteDesktop", "CreateSession", NULL,
                                                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 10000, NULL, &failure);
  if (created == NULL) {
    fprintf(stderr, "gnome-keys: no remote-desktop session: %s\n", failure->message);
    return 1;
  }
  g_variant_get(created, "(o)", &keys.session);
  g_variant_unref(created);
  const char *refused = NULL;
  if (!session_call(&keys, "Start", NULL, &refused)) return 1;
  /* The seat gets its keyboard with the first key, and a new session's
   * first key may be lost: a Shift tap that nobody needs does both. */
  if (!send_key(&keys, 42, TRUE, &refused) || !send_key(&keys, 42, FALSE, &refused)) return 1;
  printf("ready\n");
  fflush(stdout);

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
    if (run(&keys, line, argument, &error)) {
      printf("ok\n");
    } else {
      printf("error %s\n", error);
    }
    fflush(stdout);
  }
  const char *ignored = NULL;
  for (uint32_t code = 0; code < MAX_CODE; ++code) {
    if (keys.held[code]) (void)send_key(&keys, code, FALSE, &ignored);
  }
  (void)session_call(&keys, "Stop", NULL, &ignored);
  g_free(keys.session);
  g_object_unref(keys.bus);
  return 0;
}
