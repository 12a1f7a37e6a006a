/*
 * Turns a layer's pixels into a complete JPEG or TIFF in memory and then puts those bytes on disk.
 * WritePicture calls EncodePicture, which fetches packed B, G, R rows and hands them to EncodeJpeg
 * or EncodeTiff. Both encoders drive a C library through callbacks that find their state in a
 * struct on the encoder's stack, so that struct must outlive the library's use of it. Encoding
 * failures travel as exceptions until WritePicture turns them into PictureWriteError, and the
 * target file is not opened before encoding has succeeded.
 */
#include "engine/picture_writer.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <tiffio.h>

#include <QSaveFile>
#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/my_filter.h"
#include "raster/kel_layer.h"

namespace vz {

namespace {

// ---- JPEG through libjpeg-turbo ---------------------------------------------
// libjpeg reports a fatal error by calling error_exit, which must not return:
// it jumps back to the setjmp of CompressJpeg with the message kept. The
// output goes to a growing malloc'd buffer that JpegJob owns.
struct JpegJob {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errorMgr;
  jpeg_destination_mgr dest;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  const uint8_t* bgr = nullptr;
  uint32_t width = 0, height = 0;
  uint16_t dpi = 72;
  const uint8_t* icc = nullptr;
  uint32_t iccSize = 0;
  unsigned char* out = nullptr;
  size_t capacity = 0;
  size_t size = 0;
  // The job lives in EncodeJpeg's frame, outside the function that longjmp returns to, so the
  // buffer is freed on success and on failure alike.
  ~JpegJob() { std::free(out); }
};

// libjpeg passes back only the address of cinfo, so the job is found by subtracting the member's
// offset. This holds only while cinfo is embedded in a JpegJob, not pointed to.
JpegJob* JobOf(j_compress_ptr cinfo) {
  return reinterpret_cast<JpegJob*>(reinterpret_cast<char*>(cinfo) - offsetof(JpegJob, cinfo));
}

void JpegErrorExit(j_common_ptr cinfo) {
  JpegJob* job = JobOf(reinterpret_cast<j_compress_ptr>(cinfo));
  (*cinfo->err->format_message)(cinfo, job->message);
  std::longjmp(job->jump, 1);
}

void JpegOutputMessage(j_common_ptr) {}  // warnings are not shown

void JpegInitDestination(j_compress_ptr cinfo) {
  JpegJob* job = JobOf(cinfo);
  job->dest.next_output_byte = job->out;
  job->dest.free_in_buffer = job->capacity;
}

// libjpeg calls this when the buffer is completely full, so the whole old capacity counts as data
// and free_in_buffer is not consulted. A 65536-byte buffer grows to 131072, and writing resumes at
// offset 65536 with 65536 bytes free. The pointer is set anew because realloc may move the block.
boolean JpegEmptyBuffer(j_compress_ptr cinfo) {
  JpegJob* job = JobOf(cinfo);
  const size_t grown = job->capacity * 2;
  auto* bigger = static_cast<unsigned char*>(std::realloc(job->out, grown));
  if (bigger == nullptr) {
    // A failed realloc leaves the old block valid and still in job->out, so the destructor frees
    // it after the jump.
    cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
    (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
  }
  job->dest.next_output_byte = bigger + job->capacity;
  job->dest.free_in_buffer = grown - job->capacity;
  job->out = bigger;
  job->capacity = grown;
  return TRUE;
}

void JpegTermDestination(j_compress_ptr cinfo) {
  JpegJob* job = JobOf(cinfo);
  // The written size is what is no longer free: capacity 65536 with 60000 bytes free gives 5536.
  job->size = job->capacity - job->dest.free_in_buffer;
}

// Everything that lives across the setjmp is in *job (memory, never a
// register), so the jump back leaves nothing stale.
bool CompressJpeg(JpegJob* job) {
  j_compress_ptr cinfo = &job->cinfo;
  // The error manager goes in before jpeg_create_compress, which can itself report an error.
  cinfo->err = jpeg_std_error(&job->errorMgr);
  job->errorMgr.error_exit = JpegErrorExit;
  job->errorMgr.output_message = JpegOutputMessage;
  job->message[0] = '\0';
  if (setjmp(job->jump)) {
    jpeg_destroy_compress(&job->cinfo);
    return false;
  }
  jpeg_create_compress(&job->cinfo);
  // The destination is attached after jpeg_create_compress, because that call clears the rest of
  // the struct.
  job->dest.init_destination = JpegInitDestination;
  job->dest.empty_output_buffer = JpegEmptyBuffer;
  job->dest.term_destination = JpegTermDestination;
  job->cinfo.dest = &job->dest;
  job->cinfo.image_width = job->width;
  job->cinfo.image_height = job->height;
  job->cinfo.input_components = 3;
  job->cinfo.in_color_space = JCS_EXT_BGR;
  // The defaults depend on in_color_space, so it is set first. They also reset sampling and
  // density, so those settings must follow this call.
  jpeg_set_defaults(&job->cinfo);
  jpeg_set_quality(&job->cinfo, 95, TRUE);
  // Full chroma resolution: at this quality the colour detail of skin and
  // hair edges is kept.
  for (int c = 0; c < job->cinfo.num_components; ++c) {
    job->cinfo.comp_info[c].h_samp_factor = 1;
    job->cinfo.comp_info[c].v_samp_factor = 1;
  }
  job->cinfo.write_JFIF_header = TRUE;
  job->cinfo.density_unit = 1;  // dots per inch
  job->cinfo.X_density = job->dpi;
  job->cinfo.Y_density = job->dpi;
  jpeg_start_compress(&job->cinfo, TRUE);
  // The profile's markers belong after jpeg_start_compress and before the first scanline; libjpeg
  // refuses them at any other point.
  if (job->iccSize > 0) jpeg_write_icc_profile(&job->cinfo, job->icc, job->iccSize);
  const size_t stride = static_cast<size_t>(job->width) * 3;
  while (job->cinfo.next_scanline < job->cinfo.image_height) {
    JSAMPROW rows[16];
    // The last batch may be short: 100 rows go out as six batches of 16 and one of 4.
    // jpeg_write_scanlines advances next_scanline, which ends the loop.
    const uint32_t n = std::min<uint32_t>(16, job->cinfo.image_height - job->cinfo.next_scanline);
    for (uint32_t i = 0; i < n; ++i)
      rows[i] = const_cast<JSAMPROW>(job->bgr + (static_cast<size_t>(job->cinfo.next_scanline) + i) * stride);
    jpeg_write_scanlines(&job->cinfo, rows, n);
  }
  jpeg_finish_compress(&job->cinfo);
  jpeg_destroy_compress(&job->cinfo);
  return true;
}

QByteArray EncodeJpeg(const std::vector<uint8_t>& bgr, int32_t w, int32_t h, uint32_t dpi,
                      const QByteArray& iccProfile) {
  JpegJob job;
  job.bgr = bgr.data();
  job.width = static_cast<uint32_t>(w);
  job.height = static_cast<uint32_t>(h);
  // JFIF stores the density in 16 bits, so 0 becomes 1 and 70000 becomes 65535 instead of
  // wrapping.
  job.dpi = static_cast<uint16_t>(std::clamp<uint32_t>(dpi, 1, 65535));
  job.icc = reinterpret_cast<const uint8_t*>(iccProfile.constData());
  job.iccSize = static_cast<uint32_t>(iccProfile.size());
  // A quality-95 photograph takes about a byte per pixel or less.
  job.capacity = std::max<size_t>(
      size_t{1} << 16, static_cast<size_t>(w) * static_cast<size_t>(h) + 4096 + static_cast<size_t>(job.iccSize) * 2);
  job.out = static_cast<unsigned char*>(std::malloc(job.capacity));
  if (job.out == nullptr) throw std::bad_alloc();
  if (!CompressJpeg(&job)) throw std::runtime_error(job.message[0] != '\0' ? job.message : "JPEG write failed.");
  return QByteArray(reinterpret_cast<const char*>(job.out), static_cast<qsizetype>(job.size));
}

// ---- TIFF through libtiff ------------------------------------------------------
// The file is built in memory: libtiff reads and writes it through these
// procedures (it seeks back to link the directory).
struct TiffMemory {
  std::vector<uint8_t> bytes;
  uint64_t pos = 0;
  std::string error;
};

// Gives at most what is left: with 100 bytes stored and pos at 90, a request for 20 returns 10,
// and one at the end returns 0.
tmsize_t TiffRead(thandle_t h, void* buf, tmsize_t size) {
  auto* m = static_cast<TiffMemory*>(h);
  if (size <= 0 || m->pos >= m->bytes.size()) return 0;
  const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size), m->bytes.size() - m->pos);
  std::memcpy(buf, m->bytes.data() + m->pos, n);
  m->pos += n;
  return static_cast<tmsize_t>(n);
}

// Overwrites in place where bytes exist and extends the vector past its end; a gap left by a seek
// is filled with zeros. Capacity at least doubles, so many small writes do not copy the data each
// time.
tmsize_t TiffWrite(thandle_t h, void* buf, tmsize_t size) {
  auto* m = static_cast<TiffMemory*>(h);
  if (size <= 0) return 0;
  const uint64_t end = m->pos + static_cast<uint64_t>(size);
  try {
    if (end > m->bytes.size()) {
      if (end > m->bytes.capacity()) m->bytes.reserve(std::max<uint64_t>(end, m->bytes.capacity() * 2));
      m->bytes.resize(end);
    }
  } catch (const std::bad_alloc&) {
    // The exception must not pass through libtiff's C frames, so it becomes the -1 that libtiff
    // treats as a failed write.
    return -1;
  }
  std::memcpy(m->bytes.data() + m->pos, buf, static_cast<size_t>(size));
  m->pos = end;
  return size;
}

toff_t TiffSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMemory*>(h);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = m->pos;
  if (whence == SEEK_END) base = m->bytes.size();
  // With SEEK_SET the base stays 0. A negative offset arrives as a huge unsigned value and wraps
  // to the right place: base 100 with -8 gives 92.
  m->pos = base + off;
  return m->pos;
}

// Nothing to release here, as EncodeTiff owns the memory and still reads it after TIFFClose.
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<TiffMemory*>(h)->bytes.size(); }
// Returning 0 says mapping is unavailable, so libtiff uses the read procedure.
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

int TiffErrorHandler(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* m = static_cast<TiffMemory*>(user);
  // Only the first message is kept, since later ones tend to be consequences of it. Text beyond
  // 511 characters is cut.
  if (m->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    m->error = module != nullptr ? std::string(module) + ": " + text : std::string(text);
  }
  return 1;  // handled here: the process-wide handlers are not called
}

int TiffWarningHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

QByteArray EncodeTiff(const std::vector<uint8_t>& bgr, int32_t w, int32_t h, uint32_t dpi,
                      const QByteArray& iccProfile) {
  TiffMemory memory;
  memory.bytes.reserve(static_cast<size_t>(w) * static_cast<size_t>(h) + 4096);
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, TiffErrorHandler, &memory);
  TIFFOpenOptionsSetWarningHandlerExtR(options, TiffWarningHandler, &memory);
  // "m": no memory mapping of the output.
  TIFF* tif = TIFFClientOpenExt("picture.tif", "wm", &memory, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize,
                                TiffMap, TiffUnmap, options);
  // libtiff has copied the handlers by now, so the options can go whether or not the open
  // succeeded.
  TIFFOpenOptionsFree(options);
  if (tif == nullptr) throw std::runtime_error(memory.error.empty() ? "TIFF write failed." : memory.error);
  // The chain stops at the first refused tag. Compression comes before the predictor, which is a
  // tag of the LZW codec, and the strip size comes last because its default is computed from the
  // width, sample count and depth.
  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(w)) &&
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(h)) &&
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) &&
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
            TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(dpi)) &&
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(dpi)) &&
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  if (ok && !iccProfile.isEmpty())
    ok = TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(iccProfile.size()), iccProfile.constData());
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  for (int32_t y = 0; ok && y < h; ++y) {
    const uint8_t* s = bgr.data() + static_cast<size_t>(y) * row.size();
    // TIFF's RGB photometric wants red first, so bytes 10, 20, 30 (B, G, R) are stored as 30, 20,
    // 10.
    for (size_t i = 0; i < row.size(); i += 3) {
      row[i] = s[i + 2];
      row[i + 1] = s[i + 1];
      row[i + 2] = s[i];
    }
    ok = TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) == 1;
  }
  // The directory is written explicitly because TIFFClose returns no status to check.
  if (ok) ok = TIFFWriteDirectory(tif) == 1;
  TIFFClose(tif);
  if (!ok) throw std::runtime_error(memory.error.empty() ? "TIFF write failed." : memory.error);
  return QByteArray(reinterpret_cast<const char*>(memory.bytes.data()), static_cast<qsizetype>(memory.bytes.size()));
}

}  // namespace

QByteArray EncodePicture(const TKelLayer& layer, int32_t width, int32_t height, SavedPictureKind kind, uint32_t dpi,
                         const QByteArray& iccProfile) {
  std::vector<uint8_t> bgr;
  // The size is taken from the returned rectangle, not from the request; the encoders rely on rows
  // of exactly w x 3 bytes without padding.
  const TRect rect = LayerRectToBGR(layer, bgr, TRect{0, 0, width, height});
  const int32_t w = rect.Right - rect.Left;
  const int32_t h = rect.Bottom - rect.Top;
  if (w <= 0 || h <= 0) throw std::runtime_error("Nothing to save.");
  return kind == SavedPictureKind::Jpeg ? EncodeJpeg(bgr, w, h, dpi, iccProfile)
                                        : EncodeTiff(bgr, w, h, dpi, iccProfile);
}

void WritePicture(const QString& fileName, const TKelLayer& layer, int32_t width, int32_t height, SavedPictureKind kind,
                  uint32_t dpi, const QByteArray& iccProfile) {
  QByteArray bytes;
  try {
    bytes = EncodePicture(layer, width, height, kind, dpi, iccProfile);
  } catch (const std::exception& e) {
    throw PictureWriteError(std::string(e.what()) + "\n" + fileName.toStdString());
  }
  QSaveFile file(fileName);
  // QSaveFile writes to a temporary file and replaces the target only in commit. A failed open or
  // short write skips commit, so an existing file keeps its old content.
  const bool ok = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
  if (!ok) throw PictureWriteError(file.errorString().toStdString() + "\n" + fileName.toStdString());
}

}  // namespace vz
