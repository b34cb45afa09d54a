// The backup service's stand-in for the grid tests: an endpoint on a thread
// of its own, attached to the grid as its backup node. For each Backup
// request it copies PhotoFilename into BackupPath under the cleaned
// PhotoComputedName (keeping the file's extension) and acknowledges; it
// refuses while refuse is set, when the request has no file fields, when the
// copy fails, or when the target exists and OverwriteBackup is false. While
// hold is set, answers wait until release() lets them go, in order.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "grid_fixture.h"
#include "zw/core/context.h"
#include "zw/core/file.h"
#include "zw/core/msgnode.h"
#include "zw/grid/grid.h"

namespace gridtest {

class BackupEndpoint {
public:
    std::atomic<bool> refuse{false};
    std::atomic<bool> hold{false};

    // Starts the thread and attaches it to the grid as the backup node "backup".
    void attach(zw::grid_t& grid) {
        grid_ = &grid;
        zw::msgnode_init(node_);
        thread_ = std::thread([this] { run(); });
        zw::msgnode_wait_attached(node_, 10, zw::TIMEUNIT_Seconds);
        zw::string_scope_t key("backup");
        gnode_ = zw::grid_find_node(grid, key, true);
        zw::grid_mark_internal_node(grid, gnode_);
        zw::grid_set_backup_node(grid, gnode_);
        zw::grid_attach_node(grid, gnode_, zw_STR(""), zw::msgnode_id(node_), nullptr, nullptr, nullptr);
    }
    // Detaches the node (before the grid ends) and ends the thread; answers
    // still held are dropped.
    void detach() {
        if (!thread_.joinable()) return;
        if (gnode_->dst_id) zw::grid_detach_node(*grid_, gnode_);
        stop();
    }
    ~BackupEndpoint() { stop(); }

    // Lets n held answers go.
    void release(int n = 1) { releases_ += n; }
    size_t num_requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_.size();
    }
    // The photo keys of the requests taken, in order.
    std::vector<std::string> keys() {
        std::lock_guard<std::mutex> lock(mutex_);
        return keys_;
    }
    zw::gridnode_t* node() const { return gnode_; }

private:
    struct held_t {
        Msg request;
        bool ack;
        std::string key;
    };

    void run() {
        zw::context_init();
        zw::msgbuilder_init(builder_);
        zw::msgnode_attach(node_, handle, this);
        while (!zw::msgchannel_is_eom()) {
            zw::msgchannel_dispatch(5, zw::TIMEUNIT_Milliseconds);
            while (!held_.empty() && (!hold || releases_ > 0)) {
                if (hold) releases_ -= 1;
                answer(held_.front());
                held_.erase(held_.begin());
            }
        }
        zw::msgnode_detach(node_);
        zw::msgbuilder_term(builder_);
        zw::context_term();
    }

    static void handle(zw::msgnode_t&, zw::msg_t* msg, void* userctx) {
        auto* self = static_cast<BackupEndpoint*>(userctx);
        if (zw::msg_type(msg) != zw::MSGTYPE_Request) return;
        held_t h;
        h.request.bytes.assign(reinterpret_cast<const zw::u8*>(msg),
                               reinterpret_cast<const zw::u8*>(msg) + zw::msg_num_bytes(msg));
        h.ack = !self->refuse && copy(zw::msg_data(msg));
        zw::string_scope_t key;
        if (zw::msgdata_get_str(zw::msg_data(msg), nullptr, zw::CAMERAKEY_PhotoKey, key)) h.key = key.c_str();
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->requests_.push_back(h.request);
            self->keys_.push_back(h.key);
        }
        self->held_.push_back(h);
    }

    static bool copy(const zw::msgdata_t* data) {
        zw::string_scope_t source, name, folder;
        bool overwrite = false;
        if (!zw::msgdata_get_str(data, nullptr, zw::CAMERAKEY_PhotoFilename, source) ||
            !zw::msgdata_get_str(data, nullptr, zw::CAMERAKEY_PhotoComputedName, name) ||
            !zw::msgdata_get_str(data, nullptr, zw::CAMERAKEY_BackupPath, folder) || zw::string_is_empty(folder))
            return false;
        zw::msgdata_get_bool(data, nullptr, zw::CAMERAKEY_OverwriteBackup, overwrite);
        if (!zw::filename_make_safe(name)) return false;
        std::filesystem::path target =
            std::filesystem::path(folder.c_str()) /
            (std::string(name.c_str()) + std::filesystem::path(source.c_str()).extension().string());
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path(), ec);
        if (!overwrite && std::filesystem::exists(target)) return false;
        return std::filesystem::copy_file(source.c_str(), target, std::filesystem::copy_options::overwrite_existing,
                                          ec);
    }

    void stop() {
        if (!thread_.joinable()) return;
        zw::msgchannel_send_eom(zw::msgnode_id(node_));
        thread_.join();
        zw::msgnode_term(node_);
    }

    // The reply names the photo, as the backup service's does.
    void answer(held_t& h) {
        zw::msgbuilder_lock(builder_);
        zw::msgbuilder_begin(builder_, zw::msg_id(h.request.msg()), zw::MSGDATATYPE_Object);
        zw::msgbuilder_add_str(builder_, zw::CAMERAKEY_PhotoSelection,
                               zw::photoselection_to_str(zw::PHOTOSELECTION_Single));
        zw::msgbuilder_add_str(builder_, zw::CAMERAKEY_PhotoKey, zw::string_scope_t(h.key.c_str()));
        zw::msg_t* reply = nullptr;
        bool built = zw::msgbuilder_end(builder_, &reply) && reply;
        if (built) reply->msg_type = zw::MSGTYPE_Reply;
        if (h.ack)
            zw::msgnode_send_ack(node_, h.request.msg(), built ? reply : nullptr);
        else
            zw::msgnode_send_nack(node_, h.request.msg(), built ? reply : nullptr);
        zw::msgbuilder_unlock(builder_);
    }

    zw::grid_t* grid_ = nullptr;
    zw::gridnode_t* gnode_ = nullptr;
    zw::msgnode_t node_;
    zw::msgbuilder_t builder_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Msg> requests_;
    std::vector<std::string> keys_;
    std::vector<held_t> held_;  // the endpoint thread's own
    std::atomic<int> releases_{0};
};

}  // namespace gridtest
