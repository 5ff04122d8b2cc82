/* Preloaded into xdg-desktop-portal-wlr 0.7 on a compositor without a GPU.
 *
 * That portal starts a screen cast only after the compositor's screencopy
 * frame has offered a dmabuf format, which a software-rendering compositor
 * never does (it offers shared memory only), so Start fails with "unable to
 * receive a valid format from wlr_screencopy". This library wraps the
 * listener the portal installs on each screencopy frame: after every shared
 * memory offer it also reports the same format as a dmabuf one. The
 * compositor offers no dmabuf modifiers, so the portal then streams through
 * shared memory buffers, which is what the compositor serves. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>
#include <wayland-client-core.h>

struct frame_listener {
  void (*buffer)(void *, void *, uint32_t, uint32_t, uint32_t, uint32_t);
  void (*flags)(void *, void *, uint32_t);
  void (*ready)(void *, void *, uint32_t, uint32_t, uint32_t);
  void (*failed)(void *, void *);
  void (*damage)(void *, void *, uint32_t, uint32_t, uint32_t, uint32_t);
  void (*linux_dmabuf)(void *, void *, uint32_t, uint32_t, uint32_t);
  void (*buffer_done)(void *, void *);
};

static const struct frame_listener *portal_listener;
static struct frame_listener wrapped;

/* wl_shm numbers its two basic formats 0 and 1; DRM uses fourcc codes. */
static uint32_t drm_format(uint32_t shm) {
  if (shm == 0) return 0x34325241; /* AR24 */
  if (shm == 1) return 0x34325258; /* XR24 */
  return shm;
}

static void on_buffer(void *data, void *frame, uint32_t format, uint32_t width, uint32_t height, uint32_t stride) {
  portal_listener->buffer(data, frame, format, width, height, stride);
  if (portal_listener->linux_dmabuf) portal_listener->linux_dmabuf(data, frame, drm_format(format), width, height);
}

int wl_proxy_add_listener(struct wl_proxy *proxy, void (**implementation)(void), void *data) {
  static int (*real)(struct wl_proxy *, void (**)(void), void *);
  if (!real) real = (int (*)(struct wl_proxy *, void (**)(void), void *))dlsym(RTLD_NEXT, "wl_proxy_add_listener");
  if (strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") == 0) {
    portal_listener = (const struct frame_listener *)implementation;
    wrapped = *portal_listener;
    wrapped.buffer = on_buffer;
    return real(proxy, (void (**)(void)) & wrapped, data);
  }
  return real(proxy, implementation, data);
}
