// SPDX-License-Identifier: Apache-2.0
// Reaching a recorded volume that is not where the record says: mounted on request by the disk
// arbitration daemon (kARMMountVol), which also names the volumes a process may not probe, and
// the other local volumes a match may look on (kARMMultVols).
#pragma once
#include "AliasRecord.h"
#include "VolumeIdentity.h"

#include <Linux/MountInfo.h>

#include <functional>
#include <optional>
#include <string>

namespace carboncore {

// How long a resolution waits for the daemon to mount a volume: its queue may hold other
// requests that wait for their clients' answers first.
inline constexpr unsigned kVolumeMountTimeoutMs = 20000;

// With kARMMountVol in rules, asks the disk arbitration daemon to mount the disk whose file
// system carries the recorded UUID (the recorded device when several the caller may act on
// carry it), waits for its answer (at most kVolumeMountTimeoutMs), and gives the volume's
// mount as findVolume finds it then. Nothing without the rule, for a volume recorded with no
// UUID (it has no block device to mount), when no daemon answers in time, or when the daemon
// knows no such disk the caller may act on, finds the UUID ambiguous, refuses the caller or
// the mount fails.
std::optional<linuxsys::MountEntry> mountRecordedVolume(unsigned long rules,
                                                        const VolumeIdentity& recorded,
                                                        uint64_t device, uint64_t mountId);

// How long FSNewAlias waits for the daemon to tell a volume's UUID: it answers from its table.
inline constexpr unsigned kVolumeUuidTimeoutMs = 2000;

// The UUID of the file system on the block device `source` ("/dev/loop3") as the disk
// arbitration daemon read it, for a process that may not read the device itself; "" when
// source is no block device, no daemon answers in time or it knows no UUID for the disk.
std::string volumeUuidOfDisk(const std::string& source);

// Offers a path to the caller's candidates; false once no more are wanted.
using OfferPath = std::function<bool(const std::string& path)>;

// The kARMMultVols candidates: on every local volume other than the device `searched` (each
// volume once, in mount-table order) the entry at the recorded path inside that volume, then,
// with kARMSearch, entries of the recorded name in the subtree of the recorded parent inside
// that volume and, with kARMSearchMore, on the whole volume (each volume's search bounded by
// kFSSearchSeconds). A local volume is a mount of a whole file system (not a bind mount
// of one of its directories) from a block device, or a tmpfs; network file systems are never
// looked at.
void offerOnOtherVolumes(const AliasFields& recorded, unsigned long rules,
                         std::optional<uint64_t> searched, const OfferPath& offer);

} // namespace carboncore
