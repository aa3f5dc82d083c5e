/* kwin-screenshot: writes a rectangle of the KWin desktop's screen, as KWin
 * composes it (layer surfaces included), to a binary PPM file.
 *
 *   kwin-screenshot X Y WIDTH HEIGHT OUT.ppm
 *
 * The session bus (DBUS_SESSION_BUS_ADDRESS) is KWin's. KWin writes the
 * pixels into a pipe and answers with their format. */

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* QImage formats KWin hands out: 32 bits a pixel, B G R A in memory. */
enum { QIMAGE_RGB32 = 4, QIMAGE_ARGB32 = 5, QIMAGE_ARGB32_PREMULTIPLIED = 6 };

static guint32 lookup_uint(GVariant *results, const char *key) {
  guint32 value = 0;
  if (!g_variant_lookup(results, key, "u", &value)) {
    gint32 signed_value = 0;
    if (g_variant_lookup(results, key, "i", &signed_value)) value = (guint32)signed_value;
  }
  return value;
}

int main(int argc, char **argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: kwin-screenshot X Y WIDTH HEIGHT OUT.ppm\n");
    return 2;
  }
  const gint32 x = atoi(argv[1]), y = atoi(argv[2]);
  const guint32 width = (guint32)atoi(argv[3]), height = (guint32)atoi(argv[4]);
  GError *error = NULL;
  GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (bus == NULL) {
    fprintf(stderr, "kwin-screenshot: no session bus: %s\n", error->message);
    return 1;
  }
  int fds[2];
  if (pipe(fds) != 0) return 1;
  GUnixFDList *fd_list = g_unix_fd_list_new_from_array(&fds[1], 1); /* takes the write end */
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "native-resolution", g_variant_new_boolean(TRUE));
  GVariant *reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.kde.KWin.ScreenShot2", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureArea",
      g_variant_new("(iiuua{sv}h)", x, y, width, height, &options, 0), G_VARIANT_TYPE("(a{sv})"),
      G_DBUS_CALL_FLAGS_NONE, 20000, fd_list, NULL, NULL, &error);
  g_object_unref(fd_list);
  if (reply == NULL) {
    fprintf(stderr, "kwin-screenshot: %s\n", error->message);
    return 1;
  }
  GVariant *results = g_variant_get_child_value(reply, 0);
  const guint32 got_width = lookup_uint(results, "width"), got_height = lookup_uint(results, "height");
  const guint32 stride = lookup_uint(results, "stride"), format = lookup_uint(results, "format");
  g_variant_unref(results);
  g_variant_unref(reply);
  if (format != QIMAGE_RGB32 && format != QIMAGE_ARGB32 && format != QIMAGE_ARGB32_PREMULTIPLIED) {
    fprintf(stderr, "kwin-screenshot: pixel format %u not handled\n", format);
    return 1;
  }
  const size_t size = (size_t)stride * got_height;
  unsigned char *pixels = g_malloc(size);
  size_t have = 0;
  while (have < size) {
    const ssize_t n = read(fds[0], pixels + have, size - have);
    if (n <= 0) break;
    have += (size_t)n;
  }
  close(fds[0]);
  if (have < size) {
    fprintf(stderr, "kwin-screenshot: %zu of %zu bytes arrived\n", have, size);
    return 1;
  }
  FILE *out = fopen(argv[5], "wb");
  if (out == NULL) return 1;
  fprintf(out, "P6\n%u %u\n255\n", got_width, got_height);
  for (guint32 row = 0; row < got_height; ++row) {
    const unsigned char *p = pixels + (size_t)row * stride;
    for (guint32 column = 0; column < got_width; ++column, p += 4) {
      const unsigned char rgb[3] = {p[2], p[1], p[0]};
      fwrite(rgb, 1, 3, out);
    }
  }
  fclose(out);
  g_free(pixels);
  g_object_unref(bus);
  return 0;
}
