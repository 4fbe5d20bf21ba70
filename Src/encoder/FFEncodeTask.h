#pragma once
// The encoder's inside: its tasks (the transcoding engine with the encoder's
// records and views), the list that owns them, and the thread that delivers
// their termination reports. For the encoder's own files and the tests; a
// host sees the tasks only as the opaque TFFmpeg of encoder/FFEncode.h.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decoder/FFDecode.h"
#include "encoder/FFEncode.h"
#include "transcoder/FFmpeg.h"

namespace wodex {

// One task of an encoder: the engine, a stream-information view on each
// opened input, the option records of its files and the encoder it belongs to.
class TFFmpeg : public TCustomFFmpeg {
 public:
  TFFmpeg();
  // Leaves its list first, then stops and waits for the run, so that no event
  // of a task being freed reaches the encoder.
  ~TFFmpeg() override;
  std::string ClassName() const override { return "TFFmpeg"; }
  // Log lines of the task are labelled with its encoder.
  TComponent* ReportsFor() const override { return FParent; }

  int32_t InputCount() const { return nb_input_files(); }
  TFFBaseComponent* Parent() const { return FParent; }

  // The view of input Index, made on first use; it shows the engine's input
  // while the task holds it open, nothing after the run released it.
  TFFDecoder* GetDecoder(int32_t Index);
  TInputOptions GetInputOptions(int32_t Index);
  void SetInputOptions(int32_t Index, const TInputOptions& AOptions);
  void ClearInputOptions(int32_t Index);
  TOutputOptions GetOutputOptions(int32_t Index);
  void SetOutputOptions(int32_t Index, const TOutputOptions& AOptions);
  void ClearOutputOptions(int32_t Index);

 protected:
  void DoConvert() override;

 private:
  friend class TCustomEncoder;
  friend class TFFmpegList;
  // Runs the task; a task that cannot start terminates as failed and the
  // start's exception is raised again.
  void StartTask(bool AUseThread, TThreadPriority APriority);
  // Reports the end of a task that never ran, in the calling thread.
  void TerminateUnstarted();

  std::vector<std::unique_ptr<TFFDecoder>> FDecoders;
  std::vector<std::unique_ptr<TInputOptions>> FInputOptions;
  std::vector<std::unique_ptr<TOutputOptions>> FOutputOptions;
  TFFBaseComponent* FParent = nullptr;
  // Names the task to a delivery that may outlive it.
  const uint64_t FSerial;
  bool FUseThread = false;
  // The encoder counted the task's end in its run (under its terminate lock).
  bool FCounted = false;
  // The text of the last SetOutput that failed (none after one succeeded): a
  // start without an output reports it.
  std::string FOutputError;
};

// The tasks of an encoder, owned, in index order. A task freed from elsewhere
// leaves a nil slot, so every other index stays valid. One lock guards the
// slots: it is held by the broadcasts and by the nil write of a task freed in
// another thread, never while waiting for a task.
class TFFmpegList {
 public:
  TFFmpegList() = default;
  ~TFFmpegList();
  TFFmpegList(const TFFmpegList&) = delete;
  TFFmpegList& operator=(const TFFmpegList&) = delete;

  // Takes the task; its index.
  int32_t Add(std::unique_ptr<TFFmpeg> AFFmpeg);
  // The nil write for a task being freed (its OnDestroy).
  void FFmpegToBeFree(TObject* Sender);
  void Clear();
  void Delete(int32_t Index);
  int32_t Remove(TFFmpeg* AFFmpeg);
  void Exchange(int32_t Index1, int32_t Index2);
  TFFmpeg* First() const;
  TFFmpeg* Last() const;
  // Raises EListError for an index outside the list.
  TFFmpeg* Get(int32_t Index) const;
  int32_t IndexOf(const TObject* AFFmpeg) const;
  // Slots, nil slots included.
  int32_t GetCount() const;
  // Takes the task of that serial number out of its slot (nil left behind)
  // and frees it, unless it was freed already.
  void Release(uint64_t ASerial);
  // Number of slots that hold a task.
  int32_t LiveCount() const;

  void Pause();
  void Resume();
  void Stop(bool AWaitForStop);
  // Stops the tasks that run; those that never ran are left alone.
  void StopRunning(bool AWaitForStop);
  void SetPreview(bool AValue);
  void SetPreviewBitmap(bool AValue);
  void SetPreviewInterval(int32_t AValue);  // milliseconds
  void SetProgressInterval(int32_t AValue);  // milliseconds
  void SetReadTimeout(int32_t AValue);
  void SetWriteTimeout(int32_t AValue);

  // Called after the nil write of a task freed from elsewhere, outside the lock.
  std::function<void(TFFmpeg* AFFmpeg)> OnTaskFreed;

 private:
  template <typename F>
  void ForEach(F&& AProc);
  void CheckIndex(int32_t Index) const;
  // Empties the slot of Index and gives its task (nil for an empty slot).
  std::unique_ptr<TFFmpeg> Take(int32_t Index);

  mutable std::mutex FLock;
  // A task may also be freed from elsewhere (delete): its destructor empties
  // its slot through FFmpegToBeFree, which lets go of it without freeing it.
  std::vector<std::unique_ptr<TFFmpeg>> FList;
};

// Delivers an encoder's termination reports in a thread of its own, one after
// another in the order they were queued; after a task's report it frees the
// task when the encoder releases tasks automatically. A report's handler may
// free the encoder: the thread then ends on its own and touches nothing of it.
class TDoTerminateThread {
 public:
  explicit TDoTerminateThread(TCustomEncoder& AEncoder);
  // Delivers what is queued, then ends the thread; inside one of its handlers
  // it only leaves the thread to end after that handler.
  ~TDoTerminateThread();
  TDoTerminateThread(const TDoTerminateThread&) = delete;
  TDoTerminateThread& operator=(const TDoTerminateThread&) = delete;

  // ATaskSerial names the task to free after the report (0: none). The
  // thread starts with the first report.
  void Queue(const TTerminateInfo& AInfo, uint64_t ATaskSerial, bool ATriggerEventInMainThread);
  // Reports queued or being delivered.
  int32_t Pending();
  // True when the calling thread runs a handler of this thread right now.
  bool Delivering() const;
  // Waits until nothing is pending, serving main-thread calls when called on
  // the main thread.
  void WaitIdle();

 private:
  struct TItem {
    TTerminateInfo Info;
    uint64_t TaskSerial;
    bool TriggerEventInMainThread;
  };
  // What the thread uses; it outlives the encoder when a handler frees it.
  struct TShared {
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<TItem> Items;
    int32_t Pending = 0;
    bool Quit = false;
    // nullptr once the encoder is gone: cleared only by a handler this thread
    // delivers, so the thread reads it after the handler without a race.
    std::atomic<TCustomEncoder*> Encoder{nullptr};
    std::atomic<uint32_t> HandlerThread{0};
  };
  static void Execute(const std::shared_ptr<TShared>& AShared);
  static void DeliverItem(const std::shared_ptr<TShared>& AShared, const TItem& AItem);

  std::shared_ptr<TShared> FShared;
  std::thread FThread;
};

// What an encoder holds of its tasks. The deliveries are declared last, so
// they end before the list goes.
struct TCustomEncoder::TTasks {
  explicit TTasks(TCustomEncoder& AEncoder) : Deliveries(AEncoder) {}
  TFFmpegList List;
  TDoTerminateThread Deliveries;
};

}  // namespace wodex
