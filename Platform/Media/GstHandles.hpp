#pragma once

// Owners of GStreamer references, for the files of Platform/Media only.

#include <gst/gst.h>

#include <memory>

namespace nadrel::media::gst {

struct ObjectUnref {
    void operator()(gpointer object) const noexcept {
        if (object != nullptr) gst_object_unref(object);
    }
};
struct MessageUnref {
    void operator()(GstMessage* message) const noexcept {
        if (message != nullptr) gst_message_unref(message);
    }
};
struct SampleUnref {
    void operator()(GstSample* sample) const noexcept {
        if (sample != nullptr) gst_sample_unref(sample);
    }
};
struct CapsUnref {
    void operator()(GstCaps* caps) const noexcept {
        if (caps != nullptr) gst_caps_unref(caps);
    }
};
struct ErrorFree {
    void operator()(GError* error) const noexcept {
        if (error != nullptr) g_error_free(error);
    }
};
struct GFree {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};

using ElementPtr = std::unique_ptr<GstElement, ObjectUnref>;
using BusPtr = std::unique_ptr<GstBus, ObjectUnref>;
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;
using SamplePtr = std::unique_ptr<GstSample, SampleUnref>;
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using CharPtr = std::unique_ptr<gchar, GFree>;

/// A floating reference taken over, so the owner holds a full one.
inline ElementPtr adopt(GstElement* element) {
    if (element != nullptr) gst_object_ref_sink(element);
    return ElementPtr(element);
}

/// Mapped memory of a buffer, unmapped when the owner ends.
class BufferMap {
public:
    BufferMap(GstBuffer* buffer, GstMapFlags flags) : buffer_(buffer) {
        mapped_ = gst_buffer_map(buffer, &info_, flags) != FALSE;
    }
    ~BufferMap() {
        if (mapped_) gst_buffer_unmap(buffer_, &info_);
    }
    BufferMap(const BufferMap&) = delete;
    BufferMap& operator=(const BufferMap&) = delete;

    bool mapped() const noexcept { return mapped_; }
    guint8* data() const noexcept { return info_.data; }
    gsize size() const noexcept { return info_.size; }

private:
    GstBuffer* buffer_;
    GstMapInfo info_{};
    bool mapped_ = false;
};

}  // namespace nadrel::media::gst
