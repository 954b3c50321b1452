//! Value types shared by generated databases: ids, timestamps, bounded strings.
