/*
 * Turns picture files into header facts, 32-bit RGB images or rows, or reversed CMYK bytes, using
 * Qt, libjpeg, ImageMagick or LibRaw according to format. The usual path is ReadPictureBytes, then
 * InspectPicture to fill a PictureFileInfo, then a decode function given the same bytes and that
 * info, which selects the decoder and lets an oversized picture be turned down before anything is
 * allocated. InitPictureDecoders sets process-wide limits and libtiff message routing once, and
 * the public decode functions call it themselves. The probe and parameter readers stop after
 * inspection. Stored orientation is reported in the info and not applied to the pixels.
 */
#include "engine/picture_decoder.h"

#include <Magick++.h>
#include <libraw/libraw.h>
#include <tiffio.h>

// libjpeg's header needs FILE and size_t first.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <mutex>

#include "engine/picture_decoder_magick.h"
#include "engine/picture_limits.h"
#include "platform/core/numbers.h"

namespace vz {

namespace {

uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

const uint8_t* Bytes(const QByteArray& b) { return reinterpret_cast<const uint8_t*>(b.constData()); }
size_t Size(const QByteArray& b) { return static_cast<size_t>(b.size()); }

// LibRaw's flip to the EXIF orientation value.
int32_t OrientationFromRawFlip(int flip) {
  // LibRaw's 3, 5 and 6 are a half turn, a quarter turn anticlockwise and one clockwise, giving
  // EXIF 3, 8 and 6. A flip outside the table gives 0, the value TiffOrientation uses for none.
  static const int32_t kMap[8] = {1, 2, 4, 3, 5, 8, 6, 7};
  return (flip >= 0 && flip < 8) ? kMap[flip] : 0;
}

// Needs a format of four bytes a pixel with the fourth as alpha or filler; Format_RGB32 expects
// that byte to be 0xFF.
void ForceOpaque(QImage& img) {
  for (int y = 0; y < img.height(); ++y) {
    uint8_t* row = img.scanLine(y);
    for (int x = 0; x < img.width(); ++x) row[4 * static_cast<size_t>(x) + 3] = 0xFF;
  }
}

// Any decoded QImage to Format_RGB32 with the colour bytes kept: alpha is
// dropped, not blended (a 24-bit bitmap has none).
bool ToRgb32(QImage& img) {
  if (img.isNull()) return false;
  if (img.format() != QImage::Format_RGB32) {
    if (img.hasAlphaChannel()) {
      // ARGB32 is not premultiplied, so this step restores the plain colours; relabelling then
      // leaves them alone. A pixel with alpha 0 and red 200 ends up opaque with red 200.
      img = img.convertToFormat(QImage::Format_ARGB32);
      if (img.isNull() || !img.reinterpretAsFormat(QImage::Format_RGB32)) return false;
      ForceOpaque(img);
    } else {
      img = img.convertToFormat(QImage::Format_RGB32);
    }
  }
  return !img.isNull();
}

bool DecodeWithQt(const QByteArray& bytes, const char* format, QImage& out) {
  // QBuffer wants a non-const array. The copy shares its data with bytes, and read-only access
  // keeps it from being duplicated.
  QByteArray shared = bytes;
  QBuffer buffer(&shared);
  if (!buffer.open(QIODevice::ReadOnly)) return false;
  QImageReader reader(&buffer, format);
  // Orientation travels in PictureFileInfo; turning the pixels here as well would make a caller
  // that honours it turn them twice.
  reader.setAutoTransform(false);
  const QSize size = reader.size();
  // Refuses an oversized picture before its pixels are allocated. A reader that cannot tell the
  // size up front returns an invalid one, which the check after the read covers.
  if (size.isValid() && !PictureSizeAllowed(size.width(), size.height())) return false;
  QImage img;
  if (!reader.read(&img)) return false;
  if (!PictureSizeAllowed(img.width(), img.height())) return false;
  if (!ToRgb32(img)) return false;
  out = std::move(img);
  return true;
}

// ---- JPEG strips through libjpeg ----------------------------------------------
// libjpeg reports a fatal error through error_exit, which jumps back to the
// setjmp of DecodeJpegRows. Everything that lives across the setjmp is in
// the job (memory, never a register).
struct JpegReadJob {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr errorMgr;
  std::jmp_buf jump;
  std::vector<uint8_t> strip;
  std::vector<JSAMPROW> pointers;
};

void JpegReadErrorExit(j_common_ptr cinfo) {
  // libjpeg passes the address of the cinfo member, so subtracting its offset gives the enclosing
  // job.
  auto* job = reinterpret_cast<JpegReadJob*>(reinterpret_cast<char*>(cinfo) - offsetof(JpegReadJob, cinfo));
  // error_exit must not return to libjpeg. The jump runs no destructors, so the buffers belong to
  // the job in the frame that called setjmp, where they are released on return.
  std::longjmp(job->jump, 1);
}

void JpegReadOutputMessage(j_common_ptr) {}  // warnings (a file that ends early, corrupt data) are not shown

// Rows of a three-component JPEG in strips of 128, as 32-bit B, G, R, X
// pixels. libjpeg's memory source ends a file that stops early with an EOI,
// so its missing rows come out grey, as through Qt's reader. False when the
// file is no such JPEG or libjpeg stops on an error (rows may have been
// handed over by then).
bool DecodeJpegRows(const QByteArray& bytes, IPictureRows& rows) {
  JpegReadJob job;
  // The error manager has to be in place before jpeg_create_decompress, which can itself report an
  // error.
  job.cinfo.err = jpeg_std_error(&job.errorMgr);
  job.errorMgr.error_exit = JpegReadErrorExit;
  job.errorMgr.output_message = JpegReadOutputMessage;
  // Armed before the first libjpeg call that can fail. Control arrives here a second time, with 1,
  // from JpegReadErrorExit.
  if (setjmp(job.jump)) {
    jpeg_destroy_decompress(&job.cinfo);
    return false;
  }
  jpeg_create_decompress(&job.cinfo);
  try {
    // The source reads straight from bytes without a copy, so the array must stay unchanged until
    // decoding ends.
    jpeg_mem_src(&job.cinfo, Bytes(bytes), static_cast<unsigned long>(Size(bytes)));
    jpeg_read_header(&job.cinfo, TRUE);
    // Grey and four-component files are turned down before rows.Begin, so the receiver has seen
    // nothing when DecodePictureRows falls back to a whole-image decode.
    if (job.cinfo.num_components != 3 ||
        (job.cinfo.jpeg_color_space != JCS_YCbCr && job.cinfo.jpeg_color_space != JCS_RGB)) {
      jpeg_destroy_decompress(&job.cinfo);
      return false;
    }
    // The rest of libjpeg's defaults are the reader's: JDCT_ISLOW, fancy
    // upsampling, no scaling, no quantising.
    job.cinfo.out_color_space = JCS_EXT_BGRX;
    // Fixes the output size and component count read below, so the output colour space has to be
    // chosen before this call.
    jpeg_start_decompress(&job.cinfo);
    const int32_t w = static_cast<int32_t>(job.cinfo.output_width);
    const int32_t h = static_cast<int32_t>(job.cinfo.output_height);
    if (job.cinfo.output_components != 4 || !PictureSizeAllowed(w, h)) {
      jpeg_destroy_decompress(&job.cinfo);
      return false;
    }
    constexpr int32_t kStrip = 128;
    const std::size_t stride = static_cast<std::size_t>(w) * 4;
    // A picture of 1000 x 300 gets a stride of 4000 and a buffer of 512000 bytes, delivered as
    // strips of 128, 128 and 44 rows. One lower than 128 rows gets a smaller buffer.
    job.strip.resize(stride * static_cast<std::size_t>(std::min(kStrip, h)));
    job.pointers.resize(static_cast<std::size_t>(std::min(kStrip, h)));
    // Valid for the whole decode because the strip is not resized again.
    for (std::size_t i = 0; i < job.pointers.size(); ++i) job.pointers[i] = job.strip.data() + i * stride;
    rows.Begin(w, h);
    while (job.cinfo.output_scanline < job.cinfo.output_height) {
      // Taken before reading, since jpeg_read_scanlines advances output_scanline.
      const int32_t y0 = static_cast<int32_t>(job.cinfo.output_scanline);
      const int32_t want = std::min(kStrip, h - y0);
      int32_t n = 0;
      while (n < want) {
        // libjpeg may return fewer rows than asked for, so the call repeats, starting at row
        // pointer n, until the strip is full.
        const JDIMENSION got =
            jpeg_read_scanlines(&job.cinfo, job.pointers.data() + n, static_cast<JDIMENSION>(want - n));
        // Without this exit, a call that delivers nothing would repeat forever.
        if (got == 0) {
          jpeg_destroy_decompress(&job.cinfo);
          return false;
        }
        n += static_cast<int32_t>(got);
      }
      // The next strip overwrites the same memory, so the receiver has to use or copy the rows
      // before it returns.
      rows.Rows(job.strip.data(), stride, TRowLayout::Bgrx, y0, n);
    }
    jpeg_finish_decompress(&job.cinfo);
  } catch (...) {
    // Reached when a buffer allocation or the receiver throws. No destructor frees libjpeg's
    // memory, so it is released here before the exception goes on.
    jpeg_destroy_decompress(&job.cinfo);
    throw;
  }
  jpeg_destroy_decompress(&job.cinfo);
  return true;
}

// Raw and Unknown have no coder; the null makes MagickReadPicture refuse them.
const char* MagickCoder(PictureFormat f) {
  switch (f) {
    case PictureFormat::Jpeg:
      return "JPEG";
    case PictureFormat::Tiff:
      return "TIFF";
    case PictureFormat::Psd:
      return "PSD";
    case PictureFormat::Bmp:
      return "BMP";
    case PictureFormat::Png:
      return "PNG";
    default:
      return nullptr;
  }
}

}  // namespace

bool MagickReadPicture(const QByteArray& bytes, PictureFormat format, Magick::Image& img, bool firstImageOnly) {
  const char* coder = MagickCoder(format);
  if (coder == nullptr) return false;
  // The size limits and message routing have to be in place before ImageMagick's first read.
  InitPictureDecoders();
  // Until this object goes out of scope, libtiff messages raised on this thread reach
  // ImageMagick's own handlers.
  const MagickTiffScope tiffMessages;
  try {
    // Keeps warnings from being thrown, so a slightly irregular file still loads; errors still
    // throw and end in the catch.
    img.quiet(true);
    img.magick(coder);
    // Image 0 of a PSD is the merged composite, and a range of one leaves its layers out. Other
    // formats are limited to their first image only on request.
    if (format == PictureFormat::Psd || firstImageOnly) {
      img.subImage(0);
      img.subRange(1);
    }
    img.read(Magick::Blob(bytes.constData(), Size(bytes)));
    if (!img.isValid()) return false;
    return PictureSizeAllowed(static_cast<int64_t>(img.columns()), static_cast<int64_t>(img.rows()));
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

// Reads with the coder forced; only the PSD composite is decoded.
bool MagickRead(const QByteArray& bytes, PictureFormat format, Magick::Image& img) {
  return MagickReadPicture(bytes, format, img, false);
}

bool DecodeWithMagickRgb(const QByteArray& bytes, PictureFormat format, QImage& out) {
  Magick::Image img;
  if (!MagickRead(bytes, format, img)) return false;
  try {
    const MagickCore::ColorspaceType cs = img.colorSpace();
    // RGB and grey export directly as BGRA; anything else, such as CMYK, is converted to sRGB
    // first.
    if (cs != MagickCore::sRGBColorspace && cs != MagickCore::RGBColorspace && cs != MagickCore::GRAYColorspace)
      img.colorSpace(MagickCore::sRGBColorspace);
    const int w = static_cast<int>(img.columns());
    const int h = static_cast<int>(img.rows());
    QImage result(w, h, QImage::Format_RGB32);
    if (result.isNull()) return false;
    // A Format_RGB32 row is exactly 4 x width bytes, so the rows are contiguous.
    img.write(0, 0, static_cast<size_t>(w), static_cast<size_t>(h), "BGRA", Magick::CharPixel, result.bits());
    // The export put the picture's own alpha into the fourth byte, so a transparent picture needs
    // it overwritten.
    ForceOpaque(result);
    out = std::move(result);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool DecodeRaw(const QByteArray& bytes, QImage& out, int32_t* orientation) {
  auto raw = std::make_unique<LibRaw>();  // about 750 KB: never on the stack
  // LibRaw takes a non-const pointer and goes on reading from this buffer in unpack, so bytes has
  // to outlive that call.
  if (raw->open_buffer(const_cast<char*>(bytes.constData()), Size(bytes)) != LIBRAW_SUCCESS) return false;
  if (orientation != nullptr) *orientation = OrientationFromRawFlip(raw->imgdata.sizes.flip);
  const auto& s = raw->imgdata.sizes;
  // Checks both the full sensor area and the visible part inside it, before unpack allocates for
  // either.
  if (!PictureSizeAllowed(s.raw_width, s.raw_height) || !PictureSizeAllowed(s.width, s.height)) return false;
  // Turns off LibRaw's own rotation, leaving pixels in sensor orientation. These settings have to
  // be made before dcraw_process, which reads them.
  raw->imgdata.params.user_flip = 0;
  raw->imgdata.params.output_bps = 8;
  // 1 selects sRGB output.
  raw->imgdata.params.output_color = 1;
  raw->imgdata.params.use_camera_wb = 1;
  if (raw->unpack() != LIBRAW_SUCCESS) return false;
  if (raw->dcraw_process() != LIBRAW_SUCCESS) return false;
  int err = 0;
  libraw_processed_image_t* mem = raw->dcraw_make_mem_image(&err);
  if (mem == nullptr) return false;
  // The block must go back through LibRaw's own release function; the holder does that on every
  // return below.
  std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> hold(mem, LibRaw::dcraw_clear_mem);
  if (err != LIBRAW_SUCCESS || mem->type != LIBRAW_IMAGE_BITMAP || mem->colors != 3 || mem->bits != 8) return false;
  if (!PictureSizeAllowed(mem->width, mem->height)) return false;
  const size_t w = mem->width;
  const size_t h = mem->height;
  // At 6000 x 4000 this asks for 72000000 bytes. The product is formed in 64 bits and guards the
  // copy loop from reading past the block.
  if (static_cast<uint64_t>(mem->data_size) < static_cast<uint64_t>(w) * h * 3) return false;
  QImage result(static_cast<int>(w), static_cast<int>(h), QImage::Format_RGB32);
  if (result.isNull()) return false;
  for (size_t y = 0; y < h; ++y) {
    // LibRaw packs its rows as R, G, B without padding, while the QImage row wants B, G, R and a
    // filler byte.
    const uint8_t* src = mem->data + y * w * 3;
    uint8_t* dst = result.scanLine(static_cast<int>(y));
    for (size_t x = 0; x < w; ++x) {
      dst[4 * x + 0] = src[3 * x + 2];
      dst[4 * x + 1] = src[3 * x + 1];
      dst[4 * x + 2] = src[3 * x + 0];
      dst[4 * x + 3] = 0xFF;
    }
  }
  out = std::move(result);
  return true;
}

void InspectJpeg(const uint8_t* d, size_t n, PictureFileInfo& info, bool& ok) {
  JpegScanInfo jpeg = ScanJpeg(d, n);
  ok = jpeg.valid;
  if (!ok) return;
  info.width = jpeg.width;
  info.height = jpeg.height;
  // A one-component grey JPEG counts as Rgb as well.
  info.colourKind = jpeg.components == 4 ? PictureColourKind::Cmyk : PictureColourKind::Rgb;
  info.dataEndsEarly = jpeg.dataEndsEarly;
  info.iccProfile = std::move(jpeg.iccProfile);
  // Units of 0 give only an aspect ratio, so such a file can still take its resolution from EXIF
  // below.
  if (jpeg.hasJfif && jpeg.jfifXDensity > 0 && (jpeg.jfifUnits == 1 || jpeg.jfifUnits == 2)) {
    info.hasDpi = true;
    info.dpi = jpeg.jfifUnits == 1 ? jpeg.jfifXDensity : jpeg.jfifXDensity * 2.54;
  }
  if (!jpeg.exif.empty()) {
    const TiffDirectory exif = ReadTiffDirectory(jpeg.exif.data(), jpeg.exif.size());
    info.orientation = TiffOrientation(exif);
    double dpi = 0;
    // JFIF density wins; EXIF is consulted only when it gave none.
    if (!info.hasDpi && TiffResolutionDpi(exif, jpeg.exif.data(), jpeg.exif.size(), dpi)) {
      info.hasDpi = true;
      info.dpi = dpi;
    }
  }
}

void InspectTiff(const uint8_t* d, size_t n, PictureFileInfo& info, bool& ok) {
  const TiffDirectory dir = ReadTiffDirectory(d, n);
  // A directory chain that loops is a damaged file, whatever the first
  // directory holds.
  ok = dir.valid && !dir.looped;
  if (!ok) return;
  uint32_t v = 0;
  // v is written only when TiffUnsigned succeeds, so the short-circuit keeps one tag's number from
  // being used for the next. Sizes are clamped because a LONG above 0x7FFFFFFF would turn
  // negative.
  if (const TiffEntry* e = dir.Find(256); e != nullptr && TiffUnsigned(*e, dir.bigEndian, v))
    info.width = static_cast<int32_t>(std::min<uint32_t>(v, 0x7FFFFFFF));
  if (const TiffEntry* e = dir.Find(257); e != nullptr && TiffUnsigned(*e, dir.bigEndian, v))
    info.height = static_cast<int32_t>(std::min<uint32_t>(v, 0x7FFFFFFF));
  // Photometric interpretation 5 means separated inks.
  if (const TiffEntry* e = dir.Find(262); e != nullptr && TiffUnsigned(*e, dir.bigEndian, v) && v == 5)
    info.colourKind = PictureColourKind::Cmyk;
  info.orientation = TiffOrientation(dir);
  double dpi = 0;
  if (TiffResolutionDpi(dir, d, n, dpi)) {
    info.hasDpi = true;
    info.dpi = dpi;
  }
  info.iccProfile = ReadTiffProfileBytes(dir, d, n);
}

void InspectBmp(const uint8_t* d, size_t n, PictureFileInfo& info, bool& ok) {
  // 26 bytes is the 14-byte file header plus the shortest info header, the 12-byte one with 16-bit
  // sizes.
  ok = n >= 26;
  if (!ok) return;
  const uint32_t headerSize = Le32(d + 14);
  if (headerSize == 12) {
    info.width = d[18] | (d[19] << 8);
    info.height = d[20] | (d[21] << 8);
  } else {
    ok = headerSize >= 40 && n >= 14 + 40;
    if (!ok) return;
    // Sizes are signed, and a negative height marks rows stored top down: -600 becomes 600.
    // Widening to 64 bits first lets -2147483648 be negated without overflow, after which it is
    // clamped to 2147483647.
    const int64_t w = static_cast<int32_t>(Le32(d + 18));
    const int64_t h = static_cast<int32_t>(Le32(d + 22));
    info.width = static_cast<int32_t>(std::min<int64_t>(w < 0 ? -w : w, 0x7FFFFFFF));
    info.height = static_cast<int32_t>(std::min<int64_t>(h < 0 ? -h : h, 0x7FFFFFFF));
  }
  int32_t ppm = 0;
  if (BmpPixelsPerMetre(d, n, ppm) && ppm > 0) {
    info.hasDpi = true;
    // 2835 pixels per metre give 72.009 dpi.
    info.dpi = ppm * 0.0254;
  }
}

bool InspectRaw(const QByteArray& bytes, PictureFileInfo& info) {
  auto raw = std::make_unique<LibRaw>();
  if (raw->open_buffer(const_cast<char*>(bytes.constData()), Size(bytes)) != LIBRAW_SUCCESS) return false;
  info.orientation = OrientationFromRawFlip(raw->imgdata.sizes.flip);
  // The visible area as stored; a quarter turn in the orientation does not swap these two.
  info.width = raw->imgdata.sizes.width;
  info.height = raw->imgdata.sizes.height;
  return true;
}

}  // namespace

namespace {

// ImageMagick's libtiff handlers, taken out of libtiff's process-wide slots.
TIFFErrorHandler g_magickTiffError = nullptr;
TIFFErrorHandler g_magickTiffWarning = nullptr;
// Open MagickTiffScope objects of this thread.
thread_local int t_magickTiffDepth = 0;

void RoutedTiffError(const char* module, const char* fmt, va_list ap) {
  // Messages from outside a scope are dropped. The depth is per thread, so a scope on one thread
  // lets nothing through from another.
  if (t_magickTiffDepth > 0 && g_magickTiffError != nullptr) g_magickTiffError(module, fmt, ap);
}

void RoutedTiffWarning(const char* module, const char* fmt, va_list ap) {
  if (t_magickTiffDepth > 0 && g_magickTiffWarning != nullptr) g_magickTiffWarning(module, fmt, ap);
}

// Loads ImageMagick's TIFF coder now, so that it installs its handlers
// before they are taken, and puts the routing handlers in their place.
void RouteTiffMessages() {
  MagickCore::ExceptionInfo* exception = MagickCore::AcquireExceptionInfo();
  (void)MagickCore::GetMagickInfo("TIFF", exception);
  exception = MagickCore::DestroyExceptionInfo(exception);
  // Each call returns the handler it replaces, which is how ImageMagick's are captured. A second
  // run would save the routing handlers themselves, and they would then call themselves without
  // end; the once flag prevents that.
  g_magickTiffError = TIFFSetErrorHandler(RoutedTiffError);
  g_magickTiffWarning = TIFFSetWarningHandler(RoutedTiffWarning);
}

}  // namespace

// A counter rather than a flag, so ending a nested scope does not silence the outer one.
MagickTiffScope::MagickTiffScope() { ++t_magickTiffDepth; }
MagickTiffScope::~MagickTiffScope() { --t_magickTiffDepth; }

void InitPictureDecoders() {
  static std::once_flag once;
  // Threads that arrive during the first call wait for it to finish, so none decodes with limits
  // half set.
  std::call_once(once, [] {
    // Qt's limit is in MiB of the decoded image; 8 bytes a pixel covers its
    // 16-bit formats at the pixel cap.
    QImageReader::setAllocationLimit(static_cast<int>((kMaxPicturePixels * 8 + (1 << 20) - 1) >> 20));
    // Has to come first: the limits and the coder lookup in RouteTiffMessages need an initialised
    // library.
    Magick::InitializeMagick(nullptr);
    Magick::ResourceLimits::width(static_cast<MagickCore::MagickSizeType>(kMaxPictureSide));
    Magick::ResourceLimits::height(static_cast<MagickCore::MagickSizeType>(kMaxPictureSide));
    Magick::ResourceLimits::area(static_cast<MagickCore::MagickSizeType>(kMaxPicturePixels));
    Magick::ResourceLimits::memory(static_cast<MagickCore::MagickSizeType>(kMaxPicturePixels * 8));
    RouteTiffMessages();
  });
}

bool IsRawExtension(const QString& fileName) {
  static const char* const kRaw[] = {"crw", "cr2", "nef", "raw", "pef", "raf", "x3f", "bay", "orf", "mrw", "srf"};
  // Looks at the text after the last dot, in lower case: "a.b.NEF" is raw, "a.nef.jpg" is not.
  const QString ext = QFileInfo(fileName).suffix().toLower();
  for (const char* r : kRaw)
    if (ext == QLatin1String(r)) return true;
  return false;
}

bool ReadPictureBytes(const QString& fileName, QByteArray& bytes) {
  bytes.clear();
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const qint64 size = file.size();
  // Tested before reading, so an oversized file never gets loaded. Empty files are refused too.
  if (size <= 0 || size > kMaxPictureFileBytes) return false;
  bytes = file.readAll();
  // A short read means an error or a file that changed meanwhile; clearing keeps the caller from
  // using part of it.
  if (bytes.size() != size) {
    bytes.clear();
    return false;
  }
  return true;
}

PictureFormat ChoosePictureFormat(const QString& fileName, const QByteArray& bytes) {
  // The extension goes first because many raw formats are TIFF containers whose first bytes would
  // be taken for an ordinary TIFF.
  if (IsRawExtension(fileName)) return PictureFormat::Raw;
  return SniffPictureFormat(Bytes(bytes), Size(bytes));
}

bool InspectPicture(const QString& fileName, const QByteArray& bytes, PictureFileInfo& info) {
  // Starts from defaults so nothing remains from an earlier picture. On false the format is set,
  // but other fields may be only partly filled.
  info = PictureFileInfo{};
  info.format = ChoosePictureFormat(fileName, bytes);
  const uint8_t* d = Bytes(bytes);
  const size_t n = Size(bytes);
  bool ok = false;
  switch (info.format) {
    case PictureFormat::Jpeg:
      InspectJpeg(d, n, info, ok);
      break;
    case PictureFormat::Tiff:
      InspectTiff(d, n, info, ok);
      break;
    case PictureFormat::Bmp:
      InspectBmp(d, n, info, ok);
      break;
    case PictureFormat::Png:
      // An 8-byte signature and a 4-byte chunk length precede "IHDR" at 12; width at 16 and height
      // at 20 make 24 bytes the minimum.
      ok = n >= 24 && std::memcmp(d + 12, "IHDR", 4) == 0;
      if (ok) {
        info.width = static_cast<int32_t>(std::min<uint32_t>(Be32(d + 16), 0x7FFFFFFF));
        info.height = static_cast<int32_t>(std::min<uint32_t>(Be32(d + 20), 0x7FFFFFFF));
      }
      break;
    case PictureFormat::Psd: {
      int32_t mode = 0;
      ok = PsdColourMode(d, n, mode) && PsdSize(d, n, info.width, info.height);
      if (ok && mode == 4) info.colourKind = PictureColourKind::Cmyk;
      break;
    }
    case PictureFormat::Raw:
      ok = InspectRaw(bytes, info);
      break;
    case PictureFormat::Unknown:
      ok = false;
      break;
  }
  return ok;
}

bool ProbePictureFile(const QString& fileName) {
  QByteArray bytes;
  PictureFileInfo info;
  if (!ReadPictureBytes(fileName, bytes) || !InspectPicture(fileName, bytes, info)) return false;
  // Two zeros mean that the header gave no size, which is accepted; a single zero still goes to
  // the size check.
  return (info.width == 0 && info.height == 0) || PictureSizeAllowed(info.width, info.height);
}

bool DecodePictureRgb(const QByteArray& bytes, const PictureFileInfo& info, QImage& out) {
  out = QImage();
  InitPictureDecoders();
  // The header's size decides before any decoder allocates; TIFF and PNG
  // headers without a size are left to the decoder's own check.
  if ((info.width != 0 || info.height != 0) && !PictureSizeAllowed(info.width, info.height)) return false;
  QImage img;
  bool ok = false;
  switch (info.format) {
    case PictureFormat::Jpeg:
      ok = DecodeWithQt(bytes, "jpeg", img);
      break;
    case PictureFormat::Bmp:
      ok = DecodeWithQt(bytes, "bmp", img);
      break;
    case PictureFormat::Png:
      ok = DecodeWithQt(bytes, "png", img);
      break;
    case PictureFormat::Tiff:
      // Qt is tried first for an RGB TIFF; ImageMagick takes over when Qt fails and handles CMYK
      // files directly.
      ok = (info.colourKind == PictureColourKind::Rgb && DecodeWithQt(bytes, "tiff", img)) ||
           DecodeWithMagickRgb(bytes, info.format, img);
      break;
    case PictureFormat::Psd:
      ok = DecodeWithMagickRgb(bytes, info.format, img);
      break;
    case PictureFormat::Raw:
      ok = DecodeRaw(bytes, img, nullptr);
      break;
    case PictureFormat::Unknown:
      break;
  }
  // Holds all decoders to one result format, so DecodePictureRows can announce the pixels as Bgrx
  // without looking.
  if (!ok || img.format() != QImage::Format_RGB32) return false;
  out = std::move(img);
  return true;
}

bool DecodePictureRows(const QByteArray& bytes, const PictureFileInfo& info, IPictureRows& rows) {
  InitPictureDecoders();
  if ((info.width != 0 || info.height != 0) && !PictureSizeAllowed(info.width, info.height)) return false;
  // On a late libjpeg error the receiver may already have had Begin and some rows. The fallback
  // below then starts again with a second Begin and row 0, so receivers must treat Begin as a
  // restart.
  if (info.format == PictureFormat::Jpeg && info.colourKind == PictureColourKind::Rgb && DecodeJpegRows(bytes, rows))
    return true;
  QImage img;
  if (!DecodePictureRgb(bytes, info, img)) return false;
  rows.Begin(img.width(), img.height());
  // Here the whole picture arrives as one block, so a receiver cannot count on strips of at most
  // 128 rows.
  rows.Rows(img.constBits(), static_cast<std::size_t>(img.bytesPerLine()), TRowLayout::Bgrx, 0, img.height());
  return true;
}

bool DecodePictureCmyk(const QByteArray& bytes, const PictureFileInfo& info, std::vector<uint8_t>& ink, int32_t& width,
                       int32_t& height) {
  ink.clear();
  width = height = 0;
  if (info.format != PictureFormat::Jpeg && info.format != PictureFormat::Tiff && info.format != PictureFormat::Psd)
    return false;
  InitPictureDecoders();
  if ((info.width != 0 || info.height != 0) && !PictureSizeAllowed(info.width, info.height)) return false;
  Magick::Image img;
  if (!MagickRead(bytes, info.format, img)) return false;
  try {
    // An RGB or grey picture is refused, not separated into inks.
    if (img.colorSpace() != MagickCore::CMYKColorspace) return false;
    const size_t w = img.columns();
    const size_t h = img.rows();
    std::vector<uint8_t> buf(w * h * 4);
    img.write(0, 0, w, h, "CMYK", Magick::CharPixel, buf.data());
    // The export gives 255 = full ink; the reversed layout wants 0 = full ink.
    for (uint8_t& v : buf) v = static_cast<uint8_t>(255 - v);
    // Assigned after the last step that can throw, so a failure leaves ink empty and both sizes 0.
    ink = std::move(buf);
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool ReadPictureParams(const QString& fileName, PictureParams& params) {
  params = PictureParams{};
  QByteArray bytes;
  if (!ReadPictureBytes(fileName, bytes)) return false;
  PictureFileInfo info;
  if (!InspectPicture(fileName, bytes, info)) return false;
  params.orientation = info.orientation;
  params.colourKind = info.colourKind;
  params.dataEndsEarly = info.dataEndsEarly;
  if (info.hasDpi) {
    const int32_t dpi = RoundToInt(info.dpi);
    // A missing density, or one that rounds below 1, leaves the default of PictureParams.
    if (dpi >= 1) params.dpi = dpi;
  }
  return true;
}

bool ReadImageIOParams(const QString& fileName, ImageIOParams& params) {
  PictureParams p;
  // On failure params stays as the caller passed it, whereas ReadPictureParams resets its own
  // output first.
  if (!ReadPictureParams(fileName, p)) return false;
  params.Dpi = static_cast<uint32_t>(p.dpi);
  params.ExifOrientation = p.orientation;
  params.ColourKind = p.colourKind == PictureColourKind::Cmyk ? 3 : 1;
  params.DataEndsEarly = p.dataEndsEarly;
  return true;
}

}  // namespace vz
