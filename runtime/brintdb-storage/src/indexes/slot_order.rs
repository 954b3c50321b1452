//! The order in which a large hash table is filled: entries grouped by the
//! stretch of slots their hashes pick, so the inserts walk the table front to
//! back instead of missing the caches and the TLB on every one.

use crate::files::large_pages::{LargePages, LargeVec};

/// Table slots from which a hash index is filled in slot order: a smaller
/// table stays in the caches whatever the order.
pub(crate) const ORDERED_FILL_SLOTS: usize = 1 << 16;

/// Table slots whose entries go in together, in any order: a stretch of the
/// table that fits the caches.
const STRETCH_SLOTS: usize = 512;

/// Puts the entries bound for a table of `capacity` entries in the order of
/// the stretches of slots their hashes (`hash`) pick, when the table has at
/// least `from_slots` slots, where the order starts to matter.
pub(crate) fn in_slot_order<P>(pairs: &mut [P], capacity: usize, from_slots: usize, hash: impl Fn(&P) -> u64) {
    // A table of `capacity` entries has the next power of two above 8/7 of
    // it for slots, and a key's first slot is its hash's low bits. A wrong
    // guess costs only speed: the stretches then cover the table twice.
    let slots = (capacity / 7 * 8).next_power_of_two();
    if slots < from_slots || pairs.len() < from_slots / 8 {
        return;
    }
    let stretches = slots / STRETCH_SLOTS;
    let mut stretch: Vec<u32> = pairs.iter().map(|p| ((hash(p) as usize & (slots - 1)) / STRETCH_SLOTS) as u32).collect();
    order_by_stretch(pairs, &mut stretch, stretches);
}

/// Reorders `pairs` so that the stretches `stretch` gives each of them
/// (below `stretches`) ascend, `stretch` along with them. Each pair is moved
/// once to its stretch's next place in a scratch buffer, `pairs` read front
/// to back and one run written per stretch, and the buffer copied back:
/// swapping in place instead follows chains of far places, one cache miss
/// waiting for the one before.
pub(crate) fn order_by_stretch<P>(pairs: &mut [P], stretch: &mut [u32], stretches: usize) {
    // Each stretch's next free place.
    let mut next = vec![0usize; stretches];
    for &s in stretch.iter() {
        next[s as usize] += 1;
    }
    let mut at = 0;
    for n in &mut next {
        (*n, at) = (at, at + *n);
    }
    let n = pairs.len();
    let mut sorted: LargeVec<P> = LargeVec::with_capacity_in(n, LargePages);
    let mut sorted_stretch = vec![0u32; n];
    let out = sorted.as_mut_ptr();
    for (from, &s) in stretch.iter().enumerate() {
        let to = next[s as usize];
        next[s as usize] += 1;
        // SAFETY: the runs split `0..n`, so `to < n` and every place is
        // written once; the pair is read from its own place, once.
        unsafe { std::ptr::copy_nonoverlapping(pairs.as_ptr().add(from), out.add(to), 1) };
        sorted_stretch[to] = s;
    }
    // SAFETY: the buffer holds every pair of `pairs` once, so copying it back
    // reorders them without duplicating or losing one; `sorted` keeps a
    // length of 0 and drops none of them.
    unsafe { std::ptr::copy_nonoverlapping(out, pairs.as_mut_ptr(), n) };
    stretch.copy_from_slice(&sorted_stretch);
}

#[cfg(test)]
mod tests {
    use super::order_by_stretch;

    #[test]
    fn pairs_ordered_by_stretch_keep_every_pair_with_its_stretch() {
        // Owned pairs, as an index's keys are: each moves once through the
        // scratch copy, so none is dropped twice or lost.
        for (n, stretches) in [(0usize, 4usize), (1, 1), (1000, 7), (5000, 256)] {
            let stretch_of = |i: usize| ((i * 2_654_435_761) % 1_000_003 % stretches) as u32;
            let mut pairs: Vec<(String, usize)> = (0..n).map(|i| (format!("key {i}"), i)).collect();
            let mut stretch: Vec<u32> = (0..n).map(stretch_of).collect();
            order_by_stretch(&mut pairs, &mut stretch, stretches);
            assert!(stretch.windows(2).all(|w| w[0] <= w[1]), "{n} pairs: stretches ascend");
            assert!(pairs.iter().zip(&stretch).all(|((_, i), &s)| stretch_of(*i) == s), "{n} pairs: each keeps its stretch");
            assert!(pairs.iter().all(|(k, i)| *k == format!("key {i}")), "{n} pairs: each key with its id");
            let mut seen: Vec<usize> = pairs.iter().map(|p| p.1).collect();
            seen.sort_unstable();
            assert_eq!(seen, (0..n).collect::<Vec<_>>(), "{n} pairs: every pair once");
        }
    }
}
