//! A hash table of `(tag, id)` pairs: the unique index's table for integer
//! ids, which holds 32 bits of each key's hash and the id, not the key.
//!
//! A tag names a key only nearly: two keys may share one, so the table
//! gives the ids under a tag as candidates, and its caller keeps those whose
//! row holds the key. The table itself never reads a key: an insert or a
//! removal is of a pair, so that the writes, the open's fill and a
//! compaction's renumbering (which keeps the ids) need no column.
//!
//! The table is open-addressed, probed linearly and kept in Robin Hood order:
//! along a run of full slots the entries' first slots never decrease. A
//! key's first slot grows with its tag, so a probe stops at the first entry
//! whose first slot lies past its own, and a fill of pairs sorted by tag
//! writes the slots front to back. A removal shifts the entries after it
//! back, so no probe walks over dead slots. Slot count and growth are those
//! of `FlatMap`: 80 % full once filled, grown by half past 90 %.
//!
//! Invariants: a slot is empty exactly when its tag is [`EMPTY`]; no tag of
//! an entry is `EMPTY`; every entry lies in the run of full slots that
//! starts at or before its first slot, after every entry of that run whose
//! first slot is before its own; a `(tag, id)` pair is held once at most.

use crate::files::large_pages::{LargePages, LargeVec};
use crate::indexes::flat_map::{fits, slots_for};
use crate::indexes::radix::sort_pairs;

/// The tag of an empty slot, which no key's tag is ([`tag_of`]).
const EMPTY: u32 = 0;

/// The tag of a key of hash `hash`: its highest 32 bits, never [`EMPTY`].
#[inline(always)]
pub(crate) fn tag_of(hash: u64) -> u32 {
    ((hash >> 32) as u32).max(1)
}

/// The first slot of tag `tag` in a table of `slots` slots.
#[inline(always)]
fn home(tag: u32, slots: usize) -> usize {
    ((u64::from(tag) * slots as u64) >> 32) as usize
}

#[derive(Clone)]
pub(crate) struct TagTable<I> {
    slots: LargeVec<(u32, I)>,
    len: usize,
}

impl<I> Default for TagTable<I> {
    fn default() -> Self {
        TagTable { slots: LargeVec::new_in(LargePages), len: 0 }
    }
}

impl<I: Copy + Eq + Ord + Default + 'static> TagTable<I> {
    #[inline]
    pub(crate) fn len(&self) -> usize {
        self.len
    }

    #[inline]
    pub(crate) fn is_empty(&self) -> bool {
        self.len == 0
    }

    /// The entries, in slot order.
    pub(crate) fn iter(&self) -> impl Iterator<Item = (u32, I)> + '_ {
        self.slots.iter().copied().filter(|&(tag, _)| tag != EMPTY)
    }

    #[inline(always)]
    fn next(&self, i: usize) -> usize {
        if i + 1 == self.slots.len() { 0 } else { i + 1 }
    }

    /// How far slot `i` lies past the first slot of `tag`.
    #[inline(always)]
    fn distance(&self, i: usize, tag: u32) -> usize {
        let first = home(tag, self.slots.len());
        if i >= first { i - first } else { i + self.slots.len() - first }
    }

    /// The ids held under `tag`: each id whose key has this tag, and no other.
    #[inline]
    pub(crate) fn ids(&self, tag: u32) -> TagIds<'_, I> {
        let at = if self.len == 0 { None } else { Some(home(tag, self.slots.len())) };
        TagIds { table: self, tag, at, walked: 0 }
    }

    /// The slot of the pair, if held.
    fn slot_of(&self, tag: u32, id: I) -> Option<usize> {
        let mut ids = self.ids(tag);
        while let Some(i) = ids.next_slot() {
            if self.slots[i].1 == id {
                return Some(i);
            }
        }
        None
    }

    /// Files the pair; false when it was held already.
    pub(crate) fn insert(&mut self, tag: u32, id: I) -> bool {
        debug_assert_ne!(tag, EMPTY);
        if self.slot_of(tag, id).is_some() {
            return false;
        }
        if !fits(self.len + 1, self.slots.len()) {
            let grown = (self.slots.len() + self.slots.len() / 2).max(slots_for(self.len + 1));
            self.resize(grown);
        }
        self.put(tag, id);
        true
    }

    /// Puts in a pair the table does not hold, in Robin Hood order: the
    /// pair takes the place of the first entry whose first slot lies past
    /// its own, which moves on the same way.
    fn put(&mut self, mut tag: u32, mut id: I) {
        let mut i = home(tag, self.slots.len());
        let mut walked = 0;
        loop {
            let (held, held_id) = self.slots[i];
            if held == EMPTY {
                self.slots[i] = (tag, id);
                self.len += 1;
                return;
            }
            let theirs = self.distance(i, held);
            if theirs < walked {
                self.slots[i] = (tag, id);
                (tag, id, walked) = (held, held_id, theirs);
            }
            i = self.next(i);
            walked += 1;
        }
    }

    /// Takes the pair out; false when it was not held.
    pub(crate) fn remove(&mut self, tag: u32, id: I) -> bool {
        let Some(mut hole) = self.slot_of(tag, id) else { return false };
        self.len -= 1;
        loop {
            let j = self.next(hole);
            let (held, _) = self.slots[j];
            if held == EMPTY || self.distance(j, held) == 0 {
                self.slots[hole] = (EMPTY, I::default());
                return true;
            }
            self.slots[hole] = self.slots[j];
            hole = j;
        }
    }

    /// Room for `additional` more entries without growing.
    pub(crate) fn reserve(&mut self, additional: usize) {
        let wanted = self.len.saturating_add(additional);
        if !fits(wanted, self.slots.len()) {
            self.resize(slots_for(wanted));
        }
    }

    /// Moves every entry into a table of `slots` slots.
    fn resize(&mut self, slots: usize) {
        let mut pairs = LargeVec::with_capacity_in(self.len, LargePages);
        pairs.extend(self.iter());
        *self = TagTable::default();
        self.place(pairs, slots.max(slots_for(0)));
    }

    /// Puts in `pairs` as one insert per pair would, a pair given twice
    /// going in once: sorted by tag, they go into the slots front to back.
    pub(crate) fn fill(&mut self, pairs: LargeVec<(u32, I)>) {
        if !self.is_empty() {
            self.reserve(pairs.len());
            for (tag, id) in pairs {
                self.insert(tag, id);
            }
            return;
        }
        let slots = slots_for(pairs.len()).max(self.slots.len());
        self.place(pairs, slots);
    }

    /// Fills the empty table with `pairs`, which are sorted by tag already
    /// and hold no pair twice: one pass over them, front to back.
    pub(crate) fn fill_sorted(&mut self, pairs: LargeVec<(u32, I)>) {
        debug_assert!(self.is_empty() && pairs.windows(2).all(|w| w[0].0 <= w[1].0));
        let slots = slots_for(pairs.len()).max(self.slots.len());
        self.place_sorted(pairs, slots);
    }

    /// Fills the empty table, made `slots` slots, with `pairs`.
    fn place(&mut self, mut pairs: LargeVec<(u32, I)>, slots: usize) {
        sort_pairs(&mut pairs);
        // The pairs of a tag lie together, in no order: sorted, a pair
        // given twice is one.
        let mut start = 0;
        while start < pairs.len() {
            let end = start + pairs[start..].iter().take_while(|&&(tag, _)| tag == pairs[start].0).count();
            if end - start > 1 {
                pairs[start..end].sort_unstable();
            }
            start = end;
        }
        pairs.dedup();
        self.place_sorted(pairs, slots);
    }

    /// Fills the empty table, made `slots` slots, with `pairs` sorted by tag.
    fn place_sorted(&mut self, pairs: LargeVec<(u32, I)>, slots: usize) {
        debug_assert!(self.is_empty() && fits(pairs.len(), slots));
        let mut fresh = LargeVec::with_capacity_in(slots, LargePages);
        fresh.resize(slots, (EMPTY, I::default()));
        self.slots = fresh;
        let mut free = 0;
        let mut wrapped = Vec::new();
        for (tag, id) in pairs {
            let at = home(tag, slots).max(free);
            if at == slots {
                // Past the last slot: the run wraps to the front, where the
                // pairs of the first tags already lie.
                wrapped.push((tag, id));
                continue;
            }
            self.slots[at] = (tag, id);
            self.len += 1;
            free = at + 1;
        }
        for (tag, id) in wrapped {
            self.insert(tag, id);
        }
    }
}

/// The ids under a tag, from [`TagTable::ids`].
pub(crate) struct TagIds<'a, I> {
    table: &'a TagTable<I>,
    tag: u32,
    /// The slot to look at next; `None` once the tag's entries are passed.
    at: Option<usize>,
    walked: usize,
}

impl<I: Copy + Eq + Ord + Default + 'static> TagIds<'_, I> {
    /// The slot of the next entry of the tag.
    #[inline]
    fn next_slot(&mut self) -> Option<usize> {
        loop {
            let i = self.at?;
            let (held, _) = self.table.slots[i];
            // An empty slot ends the run; an entry whose first slot lies past
            // the tag's ends the entries that can be the tag's.
            if held == EMPTY || self.table.distance(i, held) < self.walked {
                self.at = None;
                return None;
            }
            self.at = Some(self.table.next(i));
            self.walked += 1;
            if held == self.tag {
                return Some(i);
            }
        }
    }
}

impl<I: Copy + Eq + Ord + Default + 'static> Iterator for TagIds<'_, I> {
    type Item = I;

    #[inline]
    fn next(&mut self) -> Option<I> {
        self.next_slot().map(|i| self.table.slots[i].1)
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use std::collections::BTreeSet;

    /// Checks the table's order and its entries against `want`.
    fn check(table: &TagTable<u32>, want: &BTreeSet<(u32, u32)>) {
        let got: BTreeSet<(u32, u32)> = table.iter().collect();
        assert_eq!(&got, want);
        assert_eq!(table.len(), want.len());
        let mut by_tag: std::collections::BTreeMap<u32, BTreeSet<u32>> = Default::default();
        for &(tag, id) in want {
            by_tag.entry(tag).or_default().insert(id);
        }
        for (tag, wanted) in by_tag {
            let under: Vec<u32> = table.ids(tag).collect();
            assert_eq!(under.len(), wanted.len(), "the ids of tag {tag}, each once");
            assert_eq!(under.into_iter().collect::<BTreeSet<u32>>(), wanted, "the ids of tag {tag}");
        }
        // Robin Hood order: along a run, no entry is further from its first
        // slot than the one before it plus one.
        let n = table.slots.len();
        for i in 0..n {
            let (a, b) = (table.slots[i], table.slots[(i + 1) % n]);
            if a.0 != EMPTY && b.0 != EMPTY {
                assert!(table.distance((i + 1) % n, b.0) <= table.distance(i, a.0) + 1, "order at slot {i}");
            }
            if a.0 == EMPTY && b.0 != EMPTY {
                assert_eq!(table.distance((i + 1) % n, b.0), 0, "a run starts at its first entry's first slot");
            }
        }
    }

    #[test]
    fn pairs_put_in_taken_out_and_filled_read_back_as_a_set_of_them() {
        // Few distinct tags (many pairs share each, and the runs wrap past
        // the last slot) and tags spread over the whole range; each case
        // is filled in one go, then changed pair by pair.
        let few = |i: u32| [1, 2, u32::MAX, u32::MAX - 1, 1 << 31][(i % 5) as usize];
        let spread = |i: u32| (i.wrapping_mul(2_654_435_761)).max(1);
        for tags in [&few as &dyn Fn(u32) -> u32, &spread] {
            for count in [0u32, 1, 7, 300, 5_000] {
                let mut pairs: LargeVec<(u32, u32)> = LargeVec::new_in(LargePages);
                pairs.extend((0..count).map(|i| (tags(i), i / 2)));
                // A pair given twice goes in once.
                pairs.extend((0..count.min(40)).map(|i| (tags(i), i / 2)));
                let mut want: BTreeSet<(u32, u32)> = pairs.iter().copied().collect();
                let mut table = TagTable::default();
                table.fill(pairs);
                check(&table, &want);
                for i in 0..count + 50 {
                    let pair = (tags(i * 7), i % 97);
                    if i % 3 == 0 {
                        assert_eq!(table.remove(pair.0, pair.1), want.remove(&pair), "remove {pair:?}");
                    } else {
                        assert_eq!(table.insert(pair.0, pair.1), want.insert(pair), "insert {pair:?}");
                    }
                }
                check(&table, &want);
                for &(tag, id) in want.clone().iter() {
                    assert!(table.remove(tag, id));
                    want.remove(&(tag, id));
                }
                check(&table, &want);
                assert!(table.ids(1).next().is_none() && table.is_empty());
            }
        }
    }
}
