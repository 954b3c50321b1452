//! Items of every kind.
//!
//!Doc text that starts right after the slashes.
#![allow(dead_code, unused_imports, unused_variables, non_camel_case_types)]
#![doc = " An inner doc attribute."]

extern crate core;
extern crate std as standard;

use std::collections::{BTreeMap, HashMap, hash_map::{self, Entry}};
use std::fmt::{self, Display as Disp, Write as _};
use std::io::prelude::*;
use ::std::sync::Arc;
use self::inner::Thing;
use crate::inner::{Other};

pub const LIMIT: u64 = 1_000_000u64;
const _: () = ();
const NEG: i32 = -5;
pub static GREETING: &str = "hello";
static mut COUNTER: u32 = 0;
const HEX: u32 = 0xFF_u32 + 0o17 + 0b1010_1010 + 1e3 as u32;
const FLOAT: f64 = 1.5e-3_f64 + 2.0 + 3. + 4f64;

mod inner {
    pub struct Thing;
    pub struct Other(pub u8);
    pub(crate) fn helper() {}
    pub(super) fn up() {}
    pub(in crate::inner) fn scoped() {}
    pub(self) fn me() {}
}

mod empty {}

/// A unit struct.
#[derive(Debug, Clone, Copy, PartialEq, Eq, Hash, Default)]
pub struct Unit;

/// A tuple struct.
#[derive(Debug)]
pub struct Pair<T>(pub T, T)
where
    T: Clone;

#[repr(C)]
#[derive(Debug)]
pub struct Record<'a, T: ?Sized + 'a, const N: usize = 4> {
    /// The name.
    pub name: &'a str,
    #[doc = "bytes"]
    pub(crate) bytes: [u8; N],
    value: Box<T>,
}

pub enum Shape {
    Circle { radius: f64 },
    Rect(f64, f64),
    #[allow(unused)]
    Empty,
}

#[repr(u8)]
pub enum Code {
    A = 1,
    B = 2,
    C = 1 << 3,
}

#[repr(C)]
pub union Bits {
    pub int: u32,
    pub float: f32,
}

pub type Map<K, V = String> = HashMap<K, V>;
type Callback = Box<dyn Fn(u32) -> u32 + Send + Sync + 'static>;
type FnPtr = unsafe extern "C" fn(*const u8, usize) -> i32;
type HigherRanked = for<'a> fn(&'a str) -> &'a str;
type Tuple = (u8, (u16, u32), ());
type Single = (u8,);

pub trait Store<K>: Send + Sync
where
    K: Ord,
{
    type Value: Clone + Default;
    const NAME: &'static str;
    const DEFAULT: u32 = 3;

    fn get(&self, key: &K) -> Option<&Self::Value>;
    fn put(&mut self, key: K, value: Self::Value) -> bool {
        let _ = (key, value);
        false
    }
    fn iter<'a>(&'a self) -> Box<dyn Iterator<Item = (&'a K, &'a Self::Value)> + 'a>;
}

pub unsafe trait Marker {}

unsafe impl Marker for Unit {}

impl<K: Ord + Clone, V> Store<K> for BTreeMap<K, V>
where
    V: Clone + Default + Send + Sync,
    K: Send + Sync,
{
    type Value = V;
    const NAME: &'static str = "btree";

    fn get(&self, key: &K) -> Option<&V> {
        BTreeMap::get(self, key)
    }

    fn iter<'a>(&'a self) -> Box<dyn Iterator<Item = (&'a K, &'a V)> + 'a> {
        Box::new(BTreeMap::iter(self))
    }
}

impl fmt::Display for Unit {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "unit")
    }
}

impl<T> Pair<T>
where
    T: Clone,
{
    pub const fn first(&self) -> &T {
        &self.0
    }

    pub fn swap(self) -> Self {
        Pair(self.1, self.0)
    }

    fn by_box(self: Box<Self>) -> T {
        self.0
    }

    fn with_lifetime<'b>(&'b mut self, other: &'b T) -> &'b T {
        other
    }
}

pub async fn fetch(id: u64) -> Result<u64, String> {
    Ok(id)
}

pub async unsafe fn both() {}

pub const unsafe fn raw_read(p: *const u8) -> u8 {
    unsafe { *p }
}

#[unsafe(no_mangle)]
pub unsafe extern "C" fn brint_add(a: i32, b: i32) -> i32 {
    a.wrapping_add(b)
}

pub extern "C" fn callback(f: Option<extern "C" fn(i32) -> i32>) -> i32 {
    f.map(|f| f(1)).unwrap_or(0)
}

unsafe extern "C" {
    pub safe fn abs(x: i32) -> i32;
    pub unsafe fn strlen(s: *const core::ffi::c_char) -> usize;
    static errno: i32;
}

fn generic<T, U>(t: T, u: U) -> impl Iterator<Item = T> + use<T, U>
where
    T: Clone,
    for<'x> U: Fn(&'x T) -> bool,
{
    std::iter::once(t).filter(move |x| u(x))
}

fn never() -> ! {
    loop {}
}

fn defaults<const N: usize>(a: [u8; N]) -> usize {
    N + a.len()
}

macro_rules! square {
    ($x:expr) => {
        $x * $x
    };
    ($x:expr, $($rest:tt)*) => {{
        let first = square!($x);
        first + square!($($rest)*)
    }};
}

macro_rules! make_fn {
    ($name:ident) => {
        fn $name() -> u32 {
            42
        }
    };
}

make_fn!(forty_two);

thread_local! {
    static LOCAL: std::cell::Cell<u32> = const { std::cell::Cell::new(0) };
}

fn raw_idents(r#type: u32, r#match: bool) -> u32 {
    if r#match { r#type } else { 0 }
}
