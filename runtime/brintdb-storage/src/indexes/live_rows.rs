//! The set of a model's current rows: for every id its newest version,
//! unless that version is deleted.
//!
//! Kept current by every path that maps a row (a write, a commit's fold, the
//! rebuild at open, a compaction's renumbering, a rollback's cut), so that a
//! full scan, an unfiltered page and a live count read one bit a row instead
//! of walking the identity map and sorting what it finds. The bits are shared
//! copy-on-write, like the identity map: a clone is cheap, and a write after
//! a clone copies them once.

use std::sync::Arc;

use crate::files::tombstones::Tombstones;

const WORD: usize = u64::BITS as usize;

/// A bit per row, set for a current row that is not deleted.
#[derive(Clone, Default, Debug)]
pub struct LiveRows {
    words: Arc<Vec<u64>>,
    /// How many bits are set.
    count: usize,
}

impl LiveRows {
    /// The current rows (`current`: one per id, in any order) that the
    /// tombstones do not mark deleted. A row the tombstones do not cover is
    /// not committed, so not live either.
    pub fn from_current(current: impl IntoIterator<Item = usize>, tombstones: &Tombstones) -> Self {
        let flags = tombstones.flags();
        let mut words = vec![0u64; flags.len().div_ceil(WORD)];
        let mut count = 0;
        for row in current {
            if flags.get(row) == Some(&0) {
                let (word, bit) = (row / WORD, 1u64 << (row % WORD));
                count += usize::from(words[word] & bit == 0);
                words[word] |= bit;
            }
        }
        LiveRows { words: Arc::new(words), count }
    }

    /// Rows `0..rows`, all live: the files just after a compaction kept only
    /// live rows.
    pub fn all(rows: usize) -> Self {
        let mut words = vec![u64::MAX; rows.div_ceil(WORD)];
        if let Some(last) = words.last_mut()
            && !rows.is_multiple_of(WORD)
        {
            *last = (1u64 << (rows % WORD)) - 1;
        }
        LiveRows { words: Arc::new(words), count: rows }
    }

    /// Records that `row` became the newest version of an id whose newest
    /// row was `replaced`; `live` is false for a deletion.
    #[inline]
    pub fn remap(&mut self, replaced: Option<usize>, row: usize, live: bool) {
        if let Some(r) = replaced.filter(|&r| r != row) {
            self.set(r, false);
        }
        self.set(row, live);
    }

    #[inline]
    fn set(&mut self, row: usize, live: bool) {
        if self.contains(row) == live {
            return;
        }
        let words = Arc::make_mut(&mut self.words);
        if row / WORD >= words.len() {
            // Grows by doubling, so a load of many rows reallocates rarely.
            let wanted = (row / WORD + 1).max(words.len() * 2);
            words.resize(wanted, 0);
        }
        let bit = 1u64 << (row % WORD);
        if live {
            words[row / WORD] |= bit;
            self.count += 1;
        } else {
            words[row / WORD] &= !bit;
            self.count -= 1;
        }
    }

    /// Forgets every row at `rows` and beyond: the rows a rollback cut.
    pub fn cut(&mut self, rows: usize) {
        let first_word = rows / WORD;
        if first_word >= self.words.len() {
            return;
        }
        let mask = if rows.is_multiple_of(WORD) { 0 } else { (1u64 << (rows % WORD)) - 1 };
        let tail = &self.words[first_word..];
        let dropped = (tail[0] & !mask).count_ones() as usize + tail[1..].iter().map(|w| w.count_ones() as usize).sum::<usize>();
        if dropped == 0 {
            return;
        }
        let words = Arc::make_mut(&mut self.words);
        words[first_word] &= mask;
        for w in &mut words[first_word + 1..] {
            *w = 0;
        }
        self.count -= dropped;
    }

    /// Whether `row` is live.
    #[inline]
    pub fn contains(&self, row: usize) -> bool {
        self.words.get(row / WORD).is_some_and(|w| w & (1u64 << (row % WORD)) != 0)
    }

    /// How many rows are live.
    #[inline]
    pub fn count(&self) -> usize {
        self.count
    }

    /// The live rows in ascending order.
    pub fn iter(&self) -> LiveRowsIter<'_> {
        LiveRowsIter::of_words(&self.words)
    }

    /// The live rows in ascending order, as the row list a scan reads.
    pub fn to_vec(&self) -> Vec<usize> {
        let mut rows = crate::files::scratch::vec(self.count);
        let mut cursor = self.blocks();
        cursor.fill(&mut rows, self.count);
        rows
    }

    /// The live rows in ascending order, listed a block at a time
    /// ([`LiveBlocks::fill`]), so that a scan never lists every row at once.
    pub fn blocks(&self) -> LiveBlocks<'_> {
        LiveBlocks { words: &self.words, word: 0, bits: self.words.first().copied().unwrap_or(0) }
    }

    /// The live rows `offset..offset + limit` of the ascending list, found
    /// by counting the bits of whole words up to the window.
    pub fn window(&self, offset: usize, limit: usize) -> Vec<usize> {
        let mut skipped = 0;
        let mut cursor = self.blocks();
        while cursor.word < self.words.len() {
            let n = cursor.bits.count_ones() as usize;
            if skipped + n > offset {
                break;
            }
            skipped += n;
            cursor.word += 1;
            cursor.bits = self.words.get(cursor.word).copied().unwrap_or(0);
        }
        if cursor.word >= self.words.len() {
            return Vec::new();
        }
        for _ in skipped..offset {
            cursor.bits &= cursor.bits.wrapping_sub(1);
        }
        let mut rows = Vec::with_capacity(limit.min(self.count.saturating_sub(offset)));
        cursor.fill(&mut rows, limit);
        rows
    }
}

/// A position in the ascending list of a [`LiveRows`]' rows.
pub struct LiveBlocks<'a> {
    words: &'a [u64],
    word: usize,
    /// The bits of `word` not listed yet.
    bits: u64,
}

impl LiveBlocks<'_> {
    /// Appends the next live rows to `rows`, at most `max` of them (fewer
    /// only at the end).
    pub fn fill(&mut self, rows: &mut Vec<usize>, max: usize) {
        let mut left = max;
        rows.reserve(max.min(self.words.len().saturating_sub(self.word) * WORD));
        while left > 0 && self.word < self.words.len() {
            let base = self.word * WORD;
            if self.bits == u64::MAX && left >= WORD {
                // A run of 64 live rows: the common case of a table few
                // updates have touched.
                rows.extend(base..base + WORD);
                left -= WORD;
                self.bits = 0;
            }
            while self.bits != 0 && left > 0 {
                rows.push(base + self.bits.trailing_zeros() as usize);
                self.bits &= self.bits - 1;
                left -= 1;
            }
            if self.bits == 0 {
                self.word += 1;
                self.bits = self.words.get(self.word).copied().unwrap_or(0);
            }
        }
    }
}

/// The live rows of a [`LiveRows`], ascending.
pub struct LiveRowsIter<'a> {
    words: &'a [u64],
    word: usize,
    bits: u64,
}

impl<'a> LiveRowsIter<'a> {
    /// The set bits of `words`, ascending, bit `i` of word `w` as `64 * w + i`.
    pub(crate) fn of_words(words: &'a [u64]) -> Self {
        LiveRowsIter { words, word: 0, bits: words.first().copied().unwrap_or(0) }
    }
}

impl Iterator for LiveRowsIter<'_> {
    type Item = usize;

    #[inline]
    fn next(&mut self) -> Option<usize> {
        while self.bits == 0 {
            self.word += 1;
            self.bits = *self.words.get(self.word)?;
        }
        let row = self.word * WORD + self.bits.trailing_zeros() as usize;
        self.bits &= self.bits - 1;
        Some(row)
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    fn tombstones(flags: &[bool]) -> (tempfile::TempDir, Tombstones) {
        let dir = tempfile::tempdir().unwrap();
        let mut t = Tombstones::new(dir.path().join("t.bin")).unwrap();
        for &f in flags {
            t.append(f).unwrap();
        }
        (dir, t)
    }

    #[test]
    fn built_from_the_current_rows_skips_deleted_and_uncommitted_ones() {
        let (_d, t) = tombstones(&[false, false, true, false, false, false]);
        let live = LiveRows::from_current([5, 1, 2, 3, 9, 3], &t);
        assert_eq!(live.to_vec(), vec![1, 3, 5]);
        assert_eq!(live.iter().collect::<Vec<_>>(), vec![1, 3, 5]);
        assert_eq!(live.count(), 3);
        assert!(live.contains(3) && !live.contains(2) && !live.contains(9) && !live.contains(1000));
    }

    #[test]
    fn remapping_follows_inserts_updates_and_deletes() {
        let mut live = LiveRows::default();
        // Cases: (replaced, row, live) → live rows after.
        let steps: &[(Option<usize>, usize, bool, &[usize])] = &[
            (None, 0, true, &[0]),
            (None, 1, true, &[0, 1]),
            (Some(0), 2, true, &[1, 2]),   // update of the first id
            (Some(1), 3, false, &[2]),     // delete of the second
            (None, 200, true, &[2, 200]),  // far past the bits held
            (Some(200), 201, false, &[2]), // delete of a far one
            (Some(3), 202, true, &[2, 202]), // insert again over a deletion
        ];
        for &(replaced, row, is_live, expect) in steps {
            live.remap(replaced, row, is_live);
            assert_eq!(live.to_vec(), expect, "after remap({replaced:?}, {row}, {is_live})");
            assert_eq!(live.count(), expect.len());
        }
    }

    #[test]
    fn a_clone_keeps_its_rows_when_the_original_changes() {
        let mut live = LiveRows::all(3);
        let seen = live.clone();
        live.remap(Some(1), 3, true);
        live.cut(3);
        assert_eq!(seen.to_vec(), vec![0, 1, 2]);
        assert_eq!(live.to_vec(), vec![0, 2]);
    }

    #[test]
    fn blocks_and_windows_list_the_rows_in_order() {
        // Sparse words, a full word and words with no live row at all.
        let mut live = LiveRows::all(300);
        for row in (0..64).chain((130..200).filter(|r| r % 3 != 0)).chain([250, 251]) {
            live.remap(Some(row), row, false);
        }
        let all: Vec<usize> = live.iter().collect();
        assert_eq!(live.to_vec(), all);
        for block in [1, 7, 63, 64, 65, 1000] {
            let (mut cursor, mut listed) = (live.blocks(), Vec::new());
            loop {
                let before = listed.len();
                cursor.fill(&mut listed, block);
                let added = listed.len() - before;
                assert!(added <= block);
                if added < block {
                    break;
                }
            }
            assert_eq!(listed, all, "blocks of {block}");
        }
        for (offset, limit) in [(0, 5), (0, 0), (3, 70), (60, 100), (100, 10), (all.len() - 1, 5), (all.len(), 5), (usize::MAX, 3)] {
            let want: Vec<usize> = all.iter().copied().skip(offset).take(limit).collect();
            assert_eq!(live.window(offset, limit), want, "offset {offset} limit {limit}");
        }
    }

    #[test]
    fn cuts_and_full_sets_at_word_edges() {
        for rows in [0, 1, 63, 64, 65, 130] {
            let all = LiveRows::all(rows);
            assert_eq!(all.to_vec(), (0..rows).collect::<Vec<_>>());
            assert_eq!(all.count(), rows);
            for at in [0, 1, 63, 64, 65, 200] {
                let mut cut = all.clone();
                cut.cut(at);
                let expect: Vec<usize> = (0..rows.min(at)).collect();
                assert_eq!(cut.to_vec(), expect, "{rows} rows cut at {at}");
                assert_eq!(cut.count(), expect.len());
            }
        }
    }
}
