#include "core/FitRect.h"

namespace corvane {

RectF FitRect(double viewW, double viewH, double imageW, double imageH) {
  if (viewW <= 0 || viewH <= 0 || imageW <= 0 || imageH <= 0) return {};
  const double ratio = imageW / imageH;
  if (viewW / viewH > ratio) {
    const double w = viewH * ratio;
    return {(viewW - w) / 2, 0, w, viewH};
  }
  const double h = viewW / ratio;
  return {0, (viewH - h) / 2, viewW, h};
}

}  // namespace corvane
