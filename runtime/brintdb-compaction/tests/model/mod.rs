//! The model the compaction tests rewrite: a u64 column `n` and a text
//! column `s` over the tombstone anchor, as a generated store lays them out.

use brintdb_storage::{ColumnKind, ColumnMetadata, ColumnType, Manifest, RowAnchor};

/// The manifest of the model holding `rows` rows, at epoch 0.
pub fn manifest(rows: usize) -> Manifest {
    let col = |name: &str, column_type, index, size, kind, path: &str| ColumnMetadata {
        name: name.into(),
        column_type,
        column_index: index,
        value_size: size,
        kind,
        relative_path: path.into(),
    };
    Manifest {
        row_count: rows,
        columns: vec![
            col("n", ColumnType::U64, 0, 8, ColumnKind::Fixed, "fixed/u64_0.bin"),
            col("s", ColumnType::String, 1, 0, ColumnKind::Variable, "variable/string_data_1.bin"),
        ],
        wal_enabled: false,
        last_checkpoint: rows as u64,
        compaction_epoch: 0,
        schema_version: 1,
        engine_version: 2,
        row_anchor: Some(RowAnchor { relative_path: "tombstones.bin".into(), bytes_per_row: 1 }),
        auto_sequences: Default::default(),
    }
}
