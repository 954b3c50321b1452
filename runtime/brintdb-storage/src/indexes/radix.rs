//! The sort of an ordered index's batch of `(key, id)` pairs.
//!
//! Nearly every ordered key is an integer (numbers, timestamps, a float's
//! ordered bits). Those pairs are sorted a byte of the key at a time, least
//! significant first, one pass over the pairs per byte that differs among
//! their keys: at 100,000 pairs of random scores that is three passes, where
//! a comparison sort takes several times as long. Other keys are compared.

use std::any::{Any, TypeId};

use allocator_api2::alloc::Allocator;
use allocator_api2::vec::Vec as AllocVec;

use crate::files::large_pages::{LargePages, LargeVec};

/// Batches below this many pairs are compared: the byte counts of a radix
/// pass cost more than such a sort.
const RADIX_PAIRS: usize = 256;

/// Sorts `pairs` by key. Pairs of equal keys may end in any order, which the
/// ordered index does not keep (a key's ids are a set).
pub(crate) fn sort_pairs<K: Ord + Copy + 'static, T: Ord, A: Allocator>(pairs: &mut AllocVec<(K, T), A>) {
    match radix_key::<K>() {
        Some(key) if pairs.len() >= RADIX_PAIRS => radix_sort(pairs, key),
        _ => pairs.sort_unstable(),
    }
}

/// The map of an integer key type onto `u64` that keeps its order; `None`
/// for any other type. The type tests fold away in each instance.
fn radix_key<K: 'static>() -> Option<fn(&K) -> u64> {
    const SIGN: u64 = 1 << 63;
    macro_rules! unsigned {
        ($($t:ty),*) => {$(
            if TypeId::of::<K>() == TypeId::of::<$t>() {
                return Some(|k: &K| (k as &dyn Any).downcast_ref::<$t>().map_or(0, |&v| v as u64));
            }
        )*};
    }
    macro_rules! signed {
        ($($t:ty),*) => {$(
            if TypeId::of::<K>() == TypeId::of::<$t>() {
                // Sign-extended, then offset so that the most negative is 0.
                return Some(|k: &K| (k as &dyn Any).downcast_ref::<$t>().map_or(0, |&v| (v as i64 as u64) ^ SIGN));
            }
        )*};
    }
    unsigned!(u64, u32, u16, u8, usize);
    signed!(i64, i32, i16, i8, isize);
    None
}

/// Least-significant-byte-first radix sort of `pairs` by `key`, stable.
fn radix_sort<K, T, A: Allocator>(pairs: &mut AllocVec<(K, T), A>, key: fn(&K) -> u64) {
    let n = pairs.len();
    let Some(first) = pairs.first().map(|(k, _)| key(k)) else { return };
    // The bytes in which some key differs from the first: only those sort.
    let differ = pairs.iter().fold(0u64, |acc, (k, _)| acc | (key(k) ^ first));
    let digits: Vec<u32> = (0..8).filter(|d| (differ >> (8 * d)) & 0xff != 0).collect();
    if digits.is_empty() {
        return;
    }
    let mut counts = vec![[0usize; 256]; digits.len()];
    for (k, _) in pairs.iter() {
        let k = key(k);
        for (count, &d) in counts.iter_mut().zip(&digits) {
            count[((k >> (8 * d)) & 0xff) as usize] += 1;
        }
    }
    let mut spare: LargeVec<(K, T)> = LargeVec::with_capacity_in(n, LargePages);
    let (mut from, mut to) = (pairs.as_mut_ptr(), spare.as_mut_ptr());
    // SAFETY: each pass moves every pair bitwise from `from` to a distinct
    // place of `to`, both buffers of at least `n` pairs, so after it `to`
    // holds each pair once and `from` none. Neither vector owns them while
    // they move (both lengths are 0, and nothing in the loops can panic:
    // `key` only reads an integer), and the last step moves them back into
    // `pairs` before its length is restored. `spare` frees its buffer only.
    unsafe {
        pairs.set_len(0);
        for (count, &d) in counts.iter().zip(&digits) {
            let mut next = [0usize; 256];
            let mut at = 0;
            for (slot, &c) in next.iter_mut().zip(count.iter()) {
                (*slot, at) = (at, at + c);
            }
            for i in 0..n {
                let pair = from.add(i);
                let byte = ((key(&(*pair).0) >> (8 * d)) & 0xff) as usize;
                std::ptr::copy_nonoverlapping(pair, to.add(next[byte]), 1);
                next[byte] += 1;
            }
            std::mem::swap(&mut from, &mut to);
        }
        if from != pairs.as_mut_ptr() {
            std::ptr::copy_nonoverlapping(from, pairs.as_mut_ptr(), n);
        }
        pairs.set_len(n);
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    fn by_key<K: Ord + Copy, T: Ord + Clone>(pairs: &[(K, T)]) -> Vec<(K, Vec<T>)> {
        let mut out: Vec<(K, Vec<T>)> = Vec::new();
        for (k, t) in pairs {
            match out.last_mut() {
                Some((last, ids)) if last == k => ids.push(t.clone()),
                _ => out.push((*k, vec![t.clone()])),
            }
        }
        for (_, ids) in &mut out {
            ids.sort();
        }
        out
    }

    fn check<K: Ord + Copy + std::fmt::Debug + 'static, T: Ord + Clone + std::fmt::Debug>(pairs: Vec<(K, T)>) {
        let mut want = pairs.clone();
        want.sort();
        let mut got: AllocVec<(K, T)> = pairs.into_iter().collect();
        sort_pairs(&mut got);
        assert!(got.windows(2).all(|w| w[0].0 <= w[1].0), "keys ascend");
        assert_eq!(by_key(&got), by_key(&want));
    }

    #[test]
    fn pairs_sort_by_key_as_a_comparison_sort_gives() {
        let mut state = 0x2545_f491_4f6c_dd1du64;
        let mut next = move || {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            state
        };
        for n in [0, 1, 255, 256, 5000] {
            // Signed keys around zero with repeats, full-width unsigned keys,
            // narrow keys, one key for every pair, and ids that own memory.
            check((0..n).map(|i| ((next() % 2001) as i64 - 1000, i)).collect());
            check((0..n).map(|i| (next(), i)).collect());
            check((0..n).map(|i| (next() as i8, i)).collect());
            check((0..n).map(|i| ([i64::MIN, -1, 0, i64::MAX][i % 4], i)).collect());
            check((0..n).map(|i| (7u32, i)).collect());
            check((0..n).map(|i| ((next() % 50) as u16, format!("id{i}"))).collect());
            // A key type that is compared.
            check((0..n).map(|i| ((next() % 97, next() % 3), i)).collect());
        }
    }
}
