//! Column files, tombstones, snapshots, manifests and the data-directory lock.
