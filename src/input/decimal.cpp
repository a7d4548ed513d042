#include "input/decimal.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

// Fast path of the LD text reader. Every value is the one strtod gives:
// short ones by one exact operation (Clinger), long ones from a 128-bit
// product with a truncated power of five (Eisel and Lemire). bench_decimal,
// 10,000 SNPs on one core, 2026-12-13: 17.8 ns a value in full precision and
// 14.2 ns with 6 significant digits, against 24.8 and 18.9 ns by from_chars
// value by value (best of six runs on a shared machine); callgrind counts 132
// and 146 instructions a value against 322 and 299. A 10,000-SNP LD file's
// upper triangle of 5 * 10^7 values is so read about 0.3 s sooner. The LD reader
// reads its values by runs (readDecimalRun), with the reader inlined into
// that loop: on bench_input's files callgrind counts about 100 instructions
// per value of the square, against 170 with one call per value (2026-12-13).

namespace {

// clang-format off
// 5^q for q = -342 .. 308 in 128 bits, normalised so that the top bit is set:
// truncated for q >= 0, for q < 0 the quotient 2^b / 5^-q plus one, cut to
// 128 bits.
constexpr int kMinQ = -342;
constexpr int kMaxQ = 308;
// The high halves apart from the low ones, which are seldom read: a high
// half is one scaled-index operand.
const uint64_t kPow5Hi[kMaxQ - kMinQ + 1] = {
    0xeef453d6923bd65aULL, 0x9558b4661b6565f8ULL, 0xbaaee17fa23ebf76ULL,
    0xe95a99df8ace6f53ULL, 0x91d8a02bb6c10594ULL, 0xb64ec836a47146f9ULL,
    0xe3e27a444d8d98b7ULL, 0x8e6d8c6ab0787f72ULL, 0xb208ef855c969f4fULL,
    0xde8b2b66b3bc4723ULL, 0x8b16fb203055ac76ULL, 0xaddcb9e83c6b1793ULL,
    0xd953e8624b85dd78ULL, 0x87d4713d6f33aa6bULL, 0xa9c98d8ccb009506ULL,
    0xd43bf0effdc0ba48ULL, 0x84a57695fe98746dULL, 0xa5ced43b7e3e9188ULL,
    0xcf42894a5dce35eaULL, 0x818995ce7aa0e1b2ULL, 0xa1ebfb4219491a1fULL,
    0xca66fa129f9b60a6ULL, 0xfd00b897478238d0ULL, 0x9e20735e8cb16382ULL,
    0xc5a890362fddbc62ULL, 0xf712b443bbd52b7bULL, 0x9a6bb0aa55653b2dULL,
    0xc1069cd4eabe89f8ULL, 0xf148440a256e2c76ULL, 0x96cd2a865764dbcaULL,
    0xbc807527ed3e12bcULL, 0xeba09271e88d976bULL, 0x93445b8731587ea3ULL,
    0xb8157268fdae9e4cULL, 0xe61acf033d1a45dfULL, 0x8fd0c16206306babULL,
    0xb3c4f1ba87bc8696ULL, 0xe0b62e2929aba83cULL, 0x8c71dcd9ba0b4925ULL,
    0xaf8e5410288e1b6fULL, 0xdb71e91432b1a24aULL, 0x892731ac9faf056eULL,
    0xab70fe17c79ac6caULL, 0xd64d3d9db981787dULL, 0x85f0468293f0eb4eULL,
    0xa76c582338ed2621ULL, 0xd1476e2c07286faaULL, 0x82cca4db847945caULL,
    0xa37fce126597973cULL, 0xcc5fc196fefd7d0cULL, 0xff77b1fcbebcdc4fULL,
    0x9faacf3df73609b1ULL, 0xc795830d75038c1dULL, 0xf97ae3d0d2446f25ULL,
    0x9becce62836ac577ULL, 0xc2e801fb244576d5ULL, 0xf3a20279ed56d48aULL,
    0x9845418c345644d6ULL, 0xbe5691ef416bd60cULL, 0xedec366b11c6cb8fULL,
    0x94b3a202eb1c3f39ULL, 0xb9e08a83a5e34f07ULL, 0xe858ad248f5c22c9ULL,
    0x91376c36d99995beULL, 0xb58547448ffffb2dULL, 0xe2e69915b3fff9f9ULL,
    0x8dd01fad907ffc3bULL, 0xb1442798f49ffb4aULL, 0xdd95317f31c7fa1dULL,
    0x8a7d3eef7f1cfc52ULL, 0xad1c8eab5ee43b66ULL, 0xd863b256369d4a40ULL,
    0x873e4f75e2224e68ULL, 0xa90de3535aaae202ULL, 0xd3515c2831559a83ULL,
    0x8412d9991ed58091ULL, 0xa5178fff668ae0b6ULL, 0xce5d73ff402d98e3ULL,
    0x80fa687f881c7f8eULL, 0xa139029f6a239f72ULL, 0xc987434744ac874eULL,
    0xfbe9141915d7a922ULL, 0x9d71ac8fada6c9b5ULL, 0xc4ce17b399107c22ULL,
    0xf6019da07f549b2bULL, 0x99c102844f94e0fbULL, 0xc0314325637a1939ULL,
    0xf03d93eebc589f88ULL, 0x96267c7535b763b5ULL, 0xbbb01b9283253ca2ULL,
    0xea9c227723ee8bcbULL, 0x92a1958a7675175fULL, 0xb749faed14125d36ULL,
    0xe51c79a85916f484ULL, 0x8f31cc0937ae58d2ULL, 0xb2fe3f0b8599ef07ULL,
    0xdfbdcece67006ac9ULL, 0x8bd6a141006042bdULL, 0xaecc49914078536dULL,
    0xda7f5bf590966848ULL, 0x888f99797a5e012dULL, 0xaab37fd7d8f58178ULL,
    0xd5605fcdcf32e1d6ULL, 0x855c3be0a17fcd26ULL, 0xa6b34ad8c9dfc06fULL,
    0xd0601d8efc57b08bULL, 0x823c12795db6ce57ULL, 0xa2cb1717b52481edULL,
    0xcb7ddcdda26da268ULL, 0xfe5d54150b090b02ULL, 0x9efa548d26e5a6e1ULL,
    0xc6b8e9b0709f109aULL, 0xf867241c8cc6d4c0ULL, 0x9b407691d7fc44f8ULL,
    0xc21094364dfb5636ULL, 0xf294b943e17a2bc4ULL, 0x979cf3ca6cec5b5aULL,
    0xbd8430bd08277231ULL, 0xece53cec4a314ebdULL, 0x940f4613ae5ed136ULL,
    0xb913179899f68584ULL, 0xe757dd7ec07426e5ULL, 0x9096ea6f3848984fULL,
    0xb4bca50b065abe63ULL, 0xe1ebce4dc7f16dfbULL, 0x8d3360f09cf6e4bdULL,
    0xb080392cc4349decULL, 0xdca04777f541c567ULL, 0x89e42caaf9491b60ULL,
    0xac5d37d5b79b6239ULL, 0xd77485cb25823ac7ULL, 0x86a8d39ef77164bcULL,
    0xa8530886b54dbdebULL, 0xd267caa862a12d66ULL, 0x8380dea93da4bc60ULL,
    0xa46116538d0deb78ULL, 0xcd795be870516656ULL, 0x806bd9714632dff6ULL,
    0xa086cfcd97bf97f3ULL, 0xc8a883c0fdaf7df0ULL, 0xfad2a4b13d1b5d6cULL,
    0x9cc3a6eec6311a63ULL, 0xc3f490aa77bd60fcULL, 0xf4f1b4d515acb93bULL,
    0x991711052d8bf3c5ULL, 0xbf5cd54678eef0b6ULL, 0xef340a98172aace4ULL,
    0x9580869f0e7aac0eULL, 0xbae0a846d2195712ULL, 0xe998d258869facd7ULL,
    0x91ff83775423cc06ULL, 0xb67f6455292cbf08ULL, 0xe41f3d6a7377eecaULL,
    0x8e938662882af53eULL, 0xb23867fb2a35b28dULL, 0xdec681f9f4c31f31ULL,
    0x8b3c113c38f9f37eULL, 0xae0b158b4738705eULL, 0xd98ddaee19068c76ULL,
    0x87f8a8d4cfa417c9ULL, 0xa9f6d30a038d1dbcULL, 0xd47487cc8470652bULL,
    0x84c8d4dfd2c63f3bULL, 0xa5fb0a17c777cf09ULL, 0xcf79cc9db955c2ccULL,
    0x81ac1fe293d599bfULL, 0xa21727db38cb002fULL, 0xca9cf1d206fdc03bULL,
    0xfd442e4688bd304aULL, 0x9e4a9cec15763e2eULL, 0xc5dd44271ad3cdbaULL,
    0xf7549530e188c128ULL, 0x9a94dd3e8cf578b9ULL, 0xc13a148e3032d6e7ULL,
    0xf18899b1bc3f8ca1ULL, 0x96f5600f15a7b7e5ULL, 0xbcb2b812db11a5deULL,
    0xebdf661791d60f56ULL, 0x936b9fcebb25c995ULL, 0xb84687c269ef3bfbULL,
    0xe65829b3046b0afaULL, 0x8ff71a0fe2c2e6dcULL, 0xb3f4e093db73a093ULL,
    0xe0f218b8d25088b8ULL, 0x8c974f7383725573ULL, 0xafbd2350644eeacfULL,
    0xdbac6c247d62a583ULL, 0x894bc396ce5da772ULL, 0xab9eb47c81f5114fULL,
    0xd686619ba27255a2ULL, 0x8613fd0145877585ULL, 0xa798fc4196e952e7ULL,
    0xd17f3b51fca3a7a0ULL, 0x82ef85133de648c4ULL, 0xa3ab66580d5fdaf5ULL,
    0xcc963fee10b7d1b3ULL, 0xffbbcfe994e5c61fULL, 0x9fd561f1fd0f9bd3ULL,
    0xc7caba6e7c5382c8ULL, 0xf9bd690a1b68637bULL, 0x9c1661a651213e2dULL,
    0xc31bfa0fe5698db8ULL, 0xf3e2f893dec3f126ULL, 0x986ddb5c6b3a76b7ULL,
    0xbe89523386091465ULL, 0xee2ba6c0678b597fULL, 0x94db483840b717efULL,
    0xba121a4650e4ddebULL, 0xe896a0d7e51e1566ULL, 0x915e2486ef32cd60ULL,
    0xb5b5ada8aaff80b8ULL, 0xe3231912d5bf60e6ULL, 0x8df5efabc5979c8fULL,
    0xb1736b96b6fd83b3ULL, 0xddd0467c64bce4a0ULL, 0x8aa22c0dbef60ee4ULL,
    0xad4ab7112eb3929dULL, 0xd89d64d57a607744ULL, 0x87625f056c7c4a8bULL,
    0xa93af6c6c79b5d2dULL, 0xd389b47879823479ULL, 0x843610cb4bf160cbULL,
    0xa54394fe1eedb8feULL, 0xce947a3da6a9273eULL, 0x811ccc668829b887ULL,
    0xa163ff802a3426a8ULL, 0xc9bcff6034c13052ULL, 0xfc2c3f3841f17c67ULL,
    0x9d9ba7832936edc0ULL, 0xc5029163f384a931ULL, 0xf64335bcf065d37dULL,
    0x99ea0196163fa42eULL, 0xc06481fb9bcf8d39ULL, 0xf07da27a82c37088ULL,
    0x964e858c91ba2655ULL, 0xbbe226efb628afeaULL, 0xeadab0aba3b2dbe5ULL,
    0x92c8ae6b464fc96fULL, 0xb77ada0617e3bbcbULL, 0xe55990879ddcaabdULL,
    0x8f57fa54c2a9eab6ULL, 0xb32df8e9f3546564ULL, 0xdff9772470297ebdULL,
    0x8bfbea76c619ef36ULL, 0xaefae51477a06b03ULL, 0xdab99e59958885c4ULL,
    0x88b402f7fd75539bULL, 0xaae103b5fcd2a881ULL, 0xd59944a37c0752a2ULL,
    0x857fcae62d8493a5ULL, 0xa6dfbd9fb8e5b88eULL, 0xd097ad07a71f26b2ULL,
    0x825ecc24c873782fULL, 0xa2f67f2dfa90563bULL, 0xcbb41ef979346bcaULL,
    0xfea126b7d78186bcULL, 0x9f24b832e6b0f436ULL, 0xc6ede63fa05d3143ULL,
    0xf8a95fcf88747d94ULL, 0x9b69dbe1b548ce7cULL, 0xc24452da229b021bULL,
    0xf2d56790ab41c2a2ULL, 0x97c560ba6b0919a5ULL, 0xbdb6b8e905cb600fULL,
    0xed246723473e3813ULL, 0x9436c0760c86e30bULL, 0xb94470938fa89bceULL,
    0xe7958cb87392c2c2ULL, 0x90bd77f3483bb9b9ULL, 0xb4ecd5f01a4aa828ULL,
    0xe2280b6c20dd5232ULL, 0x8d590723948a535fULL, 0xb0af48ec79ace837ULL,
    0xdcdb1b2798182244ULL, 0x8a08f0f8bf0f156bULL, 0xac8b2d36eed2dac5ULL,
    0xd7adf884aa879177ULL, 0x86ccbb52ea94baeaULL, 0xa87fea27a539e9a5ULL,
    0xd29fe4b18e88640eULL, 0x83a3eeeef9153e89ULL, 0xa48ceaaab75a8e2bULL,
    0xcdb02555653131b6ULL, 0x808e17555f3ebf11ULL, 0xa0b19d2ab70e6ed6ULL,
    0xc8de047564d20a8bULL, 0xfb158592be068d2eULL, 0x9ced737bb6c4183dULL,
    0xc428d05aa4751e4cULL, 0xf53304714d9265dfULL, 0x993fe2c6d07b7fabULL,
    0xbf8fdb78849a5f96ULL, 0xef73d256a5c0f77cULL, 0x95a8637627989aadULL,
    0xbb127c53b17ec159ULL, 0xe9d71b689dde71afULL, 0x9226712162ab070dULL,
    0xb6b00d69bb55c8d1ULL, 0xe45c10c42a2b3b05ULL, 0x8eb98a7a9a5b04e3ULL,
    0xb267ed1940f1c61cULL, 0xdf01e85f912e37a3ULL, 0x8b61313bbabce2c6ULL,
    0xae397d8aa96c1b77ULL, 0xd9c7dced53c72255ULL, 0x881cea14545c7575ULL,
    0xaa242499697392d2ULL, 0xd4ad2dbfc3d07787ULL, 0x84ec3c97da624ab4ULL,
    0xa6274bbdd0fadd61ULL, 0xcfb11ead453994baULL, 0x81ceb32c4b43fcf4ULL,
    0xa2425ff75e14fc31ULL, 0xcad2f7f5359a3b3eULL, 0xfd87b5f28300ca0dULL,
    0x9e74d1b791e07e48ULL, 0xc612062576589ddaULL, 0xf79687aed3eec551ULL,
    0x9abe14cd44753b52ULL, 0xc16d9a0095928a27ULL, 0xf1c90080baf72cb1ULL,
    0x971da05074da7beeULL, 0xbce5086492111aeaULL, 0xec1e4a7db69561a5ULL,
    0x9392ee8e921d5d07ULL, 0xb877aa3236a4b449ULL, 0xe69594bec44de15bULL,
    0x901d7cf73ab0acd9ULL, 0xb424dc35095cd80fULL, 0xe12e13424bb40e13ULL,
    0x8cbccc096f5088cbULL, 0xafebff0bcb24aafeULL, 0xdbe6fecebdedd5beULL,
    0x89705f4136b4a597ULL, 0xabcc77118461cefcULL, 0xd6bf94d5e57a42bcULL,
    0x8637bd05af6c69b5ULL, 0xa7c5ac471b478423ULL, 0xd1b71758e219652bULL,
    0x83126e978d4fdf3bULL, 0xa3d70a3d70a3d70aULL, 0xccccccccccccccccULL,
    0x8000000000000000ULL, 0xa000000000000000ULL, 0xc800000000000000ULL,
    0xfa00000000000000ULL, 0x9c40000000000000ULL, 0xc350000000000000ULL,
    0xf424000000000000ULL, 0x9896800000000000ULL, 0xbebc200000000000ULL,
    0xee6b280000000000ULL, 0x9502f90000000000ULL, 0xba43b74000000000ULL,
    0xe8d4a51000000000ULL, 0x9184e72a00000000ULL, 0xb5e620f480000000ULL,
    0xe35fa931a0000000ULL, 0x8e1bc9bf04000000ULL, 0xb1a2bc2ec5000000ULL,
    0xde0b6b3a76400000ULL, 0x8ac7230489e80000ULL, 0xad78ebc5ac620000ULL,
    0xd8d726b7177a8000ULL, 0x878678326eac9000ULL, 0xa968163f0a57b400ULL,
    0xd3c21bcecceda100ULL, 0x84595161401484a0ULL, 0xa56fa5b99019a5c8ULL,
    0xcecb8f27f4200f3aULL, 0x813f3978f8940984ULL, 0xa18f07d736b90be5ULL,
    0xc9f2c9cd04674edeULL, 0xfc6f7c4045812296ULL, 0x9dc5ada82b70b59dULL,
    0xc5371912364ce305ULL, 0xf684df56c3e01bc6ULL, 0x9a130b963a6c115cULL,
    0xc097ce7bc90715b3ULL, 0xf0bdc21abb48db20ULL, 0x96769950b50d88f4ULL,
    0xbc143fa4e250eb31ULL, 0xeb194f8e1ae525fdULL, 0x92efd1b8d0cf37beULL,
    0xb7abc627050305adULL, 0xe596b7b0c643c719ULL, 0x8f7e32ce7bea5c6fULL,
    0xb35dbf821ae4f38bULL, 0xe0352f62a19e306eULL, 0x8c213d9da502de45ULL,
    0xaf298d050e4395d6ULL, 0xdaf3f04651d47b4cULL, 0x88d8762bf324cd0fULL,
    0xab0e93b6efee0053ULL, 0xd5d238a4abe98068ULL, 0x85a36366eb71f041ULL,
    0xa70c3c40a64e6c51ULL, 0xd0cf4b50cfe20765ULL, 0x82818f1281ed449fULL,
    0xa321f2d7226895c7ULL, 0xcbea6f8ceb02bb39ULL, 0xfee50b7025c36a08ULL,
    0x9f4f2726179a2245ULL, 0xc722f0ef9d80aad6ULL, 0xf8ebad2b84e0d58bULL,
    0x9b934c3b330c8577ULL, 0xc2781f49ffcfa6d5ULL, 0xf316271c7fc3908aULL,
    0x97edd871cfda3a56ULL, 0xbde94e8e43d0c8ecULL, 0xed63a231d4c4fb27ULL,
    0x945e455f24fb1cf8ULL, 0xb975d6b6ee39e436ULL, 0xe7d34c64a9c85d44ULL,
    0x90e40fbeea1d3a4aULL, 0xb51d13aea4a488ddULL, 0xe264589a4dcdab14ULL,
    0x8d7eb76070a08aecULL, 0xb0de65388cc8ada8ULL, 0xdd15fe86affad912ULL,
    0x8a2dbf142dfcc7abULL, 0xacb92ed9397bf996ULL, 0xd7e77a8f87daf7fbULL,
    0x86f0ac99b4e8dafdULL, 0xa8acd7c0222311bcULL, 0xd2d80db02aabd62bULL,
    0x83c7088e1aab65dbULL, 0xa4b8cab1a1563f52ULL, 0xcde6fd5e09abcf26ULL,
    0x80b05e5ac60b6178ULL, 0xa0dc75f1778e39d6ULL, 0xc913936dd571c84cULL,
    0xfb5878494ace3a5fULL, 0x9d174b2dcec0e47bULL, 0xc45d1df942711d9aULL,
    0xf5746577930d6500ULL, 0x9968bf6abbe85f20ULL, 0xbfc2ef456ae276e8ULL,
    0xefb3ab16c59b14a2ULL, 0x95d04aee3b80ece5ULL, 0xbb445da9ca61281fULL,
    0xea1575143cf97226ULL, 0x924d692ca61be758ULL, 0xb6e0c377cfa2e12eULL,
    0xe498f455c38b997aULL, 0x8edf98b59a373fecULL, 0xb2977ee300c50fe7ULL,
    0xdf3d5e9bc0f653e1ULL, 0x8b865b215899f46cULL, 0xae67f1e9aec07187ULL,
    0xda01ee641a708de9ULL, 0x884134fe908658b2ULL, 0xaa51823e34a7eedeULL,
    0xd4e5e2cdc1d1ea96ULL, 0x850fadc09923329eULL, 0xa6539930bf6bff45ULL,
    0xcfe87f7cef46ff16ULL, 0x81f14fae158c5f6eULL, 0xa26da3999aef7749ULL,
    0xcb090c8001ab551cULL, 0xfdcb4fa002162a63ULL, 0x9e9f11c4014dda7eULL,
    0xc646d63501a1511dULL, 0xf7d88bc24209a565ULL, 0x9ae757596946075fULL,
    0xc1a12d2fc3978937ULL, 0xf209787bb47d6b84ULL, 0x9745eb4d50ce6332ULL,
    0xbd176620a501fbffULL, 0xec5d3fa8ce427affULL, 0x93ba47c980e98cdfULL,
    0xb8a8d9bbe123f017ULL, 0xe6d3102ad96cec1dULL, 0x9043ea1ac7e41392ULL,
    0xb454e4a179dd1877ULL, 0xe16a1dc9d8545e94ULL, 0x8ce2529e2734bb1dULL,
    0xb01ae745b101e9e4ULL, 0xdc21a1171d42645dULL, 0x899504ae72497ebaULL,
    0xabfa45da0edbde69ULL, 0xd6f8d7509292d603ULL, 0x865b86925b9bc5c2ULL,
    0xa7f26836f282b732ULL, 0xd1ef0244af2364ffULL, 0x8335616aed761f1fULL,
    0xa402b9c5a8d3a6e7ULL, 0xcd036837130890a1ULL, 0x802221226be55a64ULL,
    0xa02aa96b06deb0fdULL, 0xc83553c5c8965d3dULL, 0xfa42a8b73abbf48cULL,
    0x9c69a97284b578d7ULL, 0xc38413cf25e2d70dULL, 0xf46518c2ef5b8cd1ULL,
    0x98bf2f79d5993802ULL, 0xbeeefb584aff8603ULL, 0xeeaaba2e5dbf6784ULL,
    0x952ab45cfa97a0b2ULL, 0xba756174393d88dfULL, 0xe912b9d1478ceb17ULL,
    0x91abb422ccb812eeULL, 0xb616a12b7fe617aaULL, 0xe39c49765fdf9d94ULL,
    0x8e41ade9fbebc27dULL, 0xb1d219647ae6b31cULL, 0xde469fbd99a05fe3ULL,
    0x8aec23d680043beeULL, 0xada72ccc20054ae9ULL, 0xd910f7ff28069da4ULL,
    0x87aa9aff79042286ULL, 0xa99541bf57452b28ULL, 0xd3fa922f2d1675f2ULL,
    0x847c9b5d7c2e09b7ULL, 0xa59bc234db398c25ULL, 0xcf02b2c21207ef2eULL,
    0x8161afb94b44f57dULL, 0xa1ba1ba79e1632dcULL, 0xca28a291859bbf93ULL,
    0xfcb2cb35e702af78ULL, 0x9defbf01b061adabULL, 0xc56baec21c7a1916ULL,
    0xf6c69a72a3989f5bULL, 0x9a3c2087a63f6399ULL, 0xc0cb28a98fcf3c7fULL,
    0xf0fdf2d3f3c30b9fULL, 0x969eb7c47859e743ULL, 0xbc4665b596706114ULL,
    0xeb57ff22fc0c7959ULL, 0x9316ff75dd87cbd8ULL, 0xb7dcbf5354e9beceULL,
    0xe5d3ef282a242e81ULL, 0x8fa475791a569d10ULL, 0xb38d92d760ec4455ULL,
    0xe070f78d3927556aULL, 0x8c469ab843b89562ULL, 0xaf58416654a6babbULL,
    0xdb2e51bfe9d0696aULL, 0x88fcf317f22241e2ULL, 0xab3c2fddeeaad25aULL,
    0xd60b3bd56a5586f1ULL, 0x85c7056562757456ULL, 0xa738c6bebb12d16cULL,
    0xd106f86e69d785c7ULL, 0x82a45b450226b39cULL, 0xa34d721642b06084ULL,
    0xcc20ce9bd35c78a5ULL, 0xff290242c83396ceULL, 0x9f79a169bd203e41ULL,
    0xc75809c42c684dd1ULL, 0xf92e0c3537826145ULL, 0x9bbcc7a142b17ccbULL,
    0xc2abf989935ddbfeULL, 0xf356f7ebf83552feULL, 0x98165af37b2153deULL,
    0xbe1bf1b059e9a8d6ULL, 0xeda2ee1c7064130cULL, 0x9485d4d1c63e8be7ULL,
    0xb9a74a0637ce2ee1ULL, 0xe8111c87c5c1ba99ULL, 0x910ab1d4db9914a0ULL,
    0xb54d5e4a127f59c8ULL, 0xe2a0b5dc971f303aULL, 0x8da471a9de737e24ULL,
    0xb10d8e1456105dadULL, 0xdd50f1996b947518ULL, 0x8a5296ffe33cc92fULL,
    0xace73cbfdc0bfb7bULL, 0xd8210befd30efa5aULL, 0x8714a775e3e95c78ULL,
    0xa8d9d1535ce3b396ULL, 0xd31045a8341ca07cULL, 0x83ea2b892091e44dULL,
    0xa4e4b66b68b65d60ULL, 0xce1de40642e3f4b9ULL, 0x80d2ae83e9ce78f3ULL,
    0xa1075a24e4421730ULL, 0xc94930ae1d529cfcULL, 0xfb9b7cd9a4a7443cULL,
    0x9d412e0806e88aa5ULL, 0xc491798a08a2ad4eULL, 0xf5b5d7ec8acb58a2ULL,
    0x9991a6f3d6bf1765ULL, 0xbff610b0cc6edd3fULL, 0xeff394dcff8a948eULL,
    0x95f83d0a1fb69cd9ULL, 0xbb764c4ca7a4440fULL, 0xea53df5fd18d5513ULL,
    0x92746b9be2f8552cULL, 0xb7118682dbb66a77ULL, 0xe4d5e82392a40515ULL,
    0x8f05b1163ba6832dULL, 0xb2c71d5bca9023f8ULL, 0xdf78e4b2bd342cf6ULL,
    0x8bab8eefb6409c1aULL, 0xae9672aba3d0c320ULL, 0xda3c0f568cc4f3e8ULL,
    0x8865899617fb1871ULL, 0xaa7eebfb9df9de8dULL, 0xd51ea6fa85785631ULL,
    0x8533285c936b35deULL, 0xa67ff273b8460356ULL, 0xd01fef10a657842cULL,
    0x8213f56a67f6b29bULL, 0xa298f2c501f45f42ULL, 0xcb3f2f7642717713ULL,
    0xfe0efb53d30dd4d7ULL, 0x9ec95d1463e8a506ULL, 0xc67bb4597ce2ce48ULL,
    0xf81aa16fdc1b81daULL, 0x9b10a4e5e9913128ULL, 0xc1d4ce1f63f57d72ULL,
    0xf24a01a73cf2dccfULL, 0x976e41088617ca01ULL, 0xbd49d14aa79dbc82ULL,
    0xec9c459d51852ba2ULL, 0x93e1ab8252f33b45ULL, 0xb8da1662e7b00a17ULL,
    0xe7109bfba19c0c9dULL, 0x906a617d450187e2ULL, 0xb484f9dc9641e9daULL,
    0xe1a63853bbd26451ULL, 0x8d07e33455637eb2ULL, 0xb049dc016abc5e5fULL,
    0xdc5c5301c56b75f7ULL, 0x89b9b3e11b6329baULL, 0xac2820d9623bf429ULL,
    0xd732290fbacaf133ULL, 0x867f59a9d4bed6c0ULL, 0xa81f301449ee8c70ULL,
    0xd226fc195c6a2f8cULL, 0x83585d8fd9c25db7ULL, 0xa42e74f3d032f525ULL,
    0xcd3a1230c43fb26fULL, 0x80444b5e7aa7cf85ULL, 0xa0555e361951c366ULL,
    0xc86ab5c39fa63440ULL, 0xfa856334878fc150ULL, 0x9c935e00d4b9d8d2ULL,
    0xc3b8358109e84f07ULL, 0xf4a642e14c6262c8ULL, 0x98e7e9cccfbd7dbdULL,
    0xbf21e44003acdd2cULL, 0xeeea5d5004981478ULL, 0x95527a5202df0ccbULL,
    0xbaa718e68396cffdULL, 0xe950df20247c83fdULL, 0x91d28b7416cdd27eULL,
    0xb6472e511c81471dULL, 0xe3d8f9e563a198e5ULL, 0x8e679c2f5e44ff8fULL,
};
const uint64_t kPow5Lo[kMaxQ - kMinQ + 1] = {
    0x113faa2906a13b3fULL, 0x4ac7ca59a424c507ULL, 0x5d79bcf00d2df649ULL,
    0xf4d82c2c107973dcULL, 0x79071b9b8a4be869ULL, 0x9748e2826cdee284ULL,
    0xfd1b1b2308169b25ULL, 0xfe30f0f5e50e20f7ULL, 0xbdbd2d335e51a935ULL,
    0xad2c788035e61382ULL, 0x4c3bcb5021afcc31ULL, 0xdf4abe242a1bbf3dULL,
    0xd71d6dad34a2af0dULL, 0x8672648c40e5ad68ULL, 0x680efdaf511f18c2ULL,
    0x0212bd1b2566def2ULL, 0x014bb630f7604b57ULL, 0x419ea3bd35385e2dULL,
    0x52064cac828675b9ULL, 0x7343efebd1940993ULL, 0x1014ebe6c5f90bf8ULL,
    0xd41a26e077774ef6ULL, 0x8920b098955522b4ULL, 0x55b46e5f5d5535b0ULL,
    0xeb2189f734aa831dULL, 0xa5e9ec7501d523e4ULL, 0x47b233c92125366eULL,
    0x999ec0bb696e840aULL, 0xc00670ea43ca250dULL, 0x380406926a5e5728ULL,
    0xc605083704f5ecf2ULL, 0xf7864a44c633682eULL, 0x7ab3ee6afbe0211dULL,
    0x5960ea05bad82964ULL, 0x6fb92487298e33bdULL, 0xa5d3b6d479f8e056ULL,
    0x8f48a4899877186cULL, 0x331acdabfe94de87ULL, 0x9ff0c08b7f1d0b14ULL,
    0x07ecf0ae5ee44dd9ULL, 0xc9e82cd9f69d6150ULL, 0xbe311c083a225cd2ULL,
    0x6dbd630a48aaf406ULL, 0x092cbbccdad5b108ULL, 0x25bbf56008c58ea5ULL,
    0xaf2af2b80af6f24eULL, 0x1af5af660db4aee1ULL, 0x50d98d9fc890ed4dULL,
    0xe50ff107bab528a0ULL, 0x1e53ed49a96272c8ULL, 0x25e8e89c13bb0f7aULL,
    0x77b191618c54e9acULL, 0xd59df5b9ef6a2417ULL, 0x4b0573286b44ad1dULL,
    0x4ee367f9430aec32ULL, 0x229c41f793cda73fULL, 0x6b43527578c1110fULL,
    0x830a13896b78aaa9ULL, 0x23cc986bc656d553ULL, 0x2cbfbe86b7ec8aa8ULL,
    0x7bf7d71432f3d6a9ULL, 0xdaf5ccd93fb0cc53ULL, 0xd1b3400f8f9cff68ULL,
    0x23100809b9c21fa1ULL, 0xabd40a0c2832a78aULL, 0x16c90c8f323f516cULL,
    0xae3da7d97f6792e3ULL, 0x99cd11cfdf41779cULL, 0x40405643d711d583ULL,
    0x482835ea666b2572ULL, 0xda3243650005eecfULL, 0x90bed43e40076a82ULL,
    0x5a7744a6e804a291ULL, 0x711515d0a205cb36ULL, 0x0d5a5b44ca873e03ULL,
    0xe858790afe9486c2ULL, 0x626e974dbe39a872ULL, 0xfb0a3d212dc8128fULL,
    0x7ce66634bc9d0b99ULL, 0x1c1fffc1ebc44e80ULL, 0xa327ffb266b56220ULL,
    0x4bf1ff9f0062baa8ULL, 0x6f773fc3603db4a9ULL, 0xcb550fb4384d21d3ULL,
    0x7e2a53a146606a48ULL, 0x2eda7444cbfc426dULL, 0xfa911155fefb5308ULL,
    0x793555ab7eba27caULL, 0x4bc1558b2f3458deULL, 0x9eb1aaedfb016f16ULL,
    0x465e15a979c1cadcULL, 0x0bfacd89ec191ec9ULL, 0xcef980ec671f667bULL,
    0x82b7e12780e7401aULL, 0xd1b2ecb8b0908810ULL, 0x861fa7e6dcb4aa15ULL,
    0x67a791e093e1d49aULL, 0xe0c8bb2c5c6d24e0ULL, 0x58fae9f773886e18ULL,
    0xaf39a475506a899eULL, 0x6d8406c952429603ULL, 0xc8e5087ba6d33b83ULL,
    0xfb1e4a9a90880a64ULL, 0x5cf2eea09a55067fULL, 0xf42faa48c0ea481eULL,
    0xf13b94daf124da26ULL, 0x76c53d08d6b70858ULL, 0x54768c4b0c64ca6eULL,
    0xa9942f5dcf7dfd09ULL, 0xd3f93b35435d7c4cULL, 0xc47bc5014a1a6dafULL,
    0x359ab6419ca1091bULL, 0xc30163d203c94b62ULL, 0x79e0de63425dcf1dULL,
    0x985915fc12f542e4ULL, 0x3e6f5b7b17b2939dULL, 0xa705992ceecf9c42ULL,
    0x50c6ff782a838353ULL, 0xa4f8bf5635246428ULL, 0x871b7795e136be99ULL,
    0x28e2557b59846e3fULL, 0x331aeada2fe589cfULL, 0x3ff0d2c85def7621ULL,
    0x0fed077a756b53a9ULL, 0xd3e8495912c62894ULL, 0x64712dd7abbbd95cULL,
    0xbd8d794d96aacfb3ULL, 0xecf0d7a0fc5583a0ULL, 0xf41686c49db57244ULL,
    0x311c2875c522ced5ULL, 0x7d633293366b828bULL, 0xae5dff9c02033197ULL,
    0xd9f57f830283fdfcULL, 0xd072df63c324fd7bULL, 0x4247cb9e59f71e6dULL,
    0x52d9be85f074e608ULL, 0x67902e276c921f8bULL, 0x00ba1cd8a3db53b6ULL,
    0x80e8a40eccd228a4ULL, 0x6122cd128006b2cdULL, 0x796b805720085f81ULL,
    0xcbe3303674053bb0ULL, 0xbedbfc4411068a9cULL, 0xee92fb5515482d44ULL,
    0x751bdd152d4d1c4aULL, 0xd262d45a78a0635dULL, 0x86fb897116c87c34ULL,
    0xd45d35e6ae3d4da0ULL, 0x8974836059cca109ULL, 0x2bd1a438703fc94bULL,
    0x7b6306a34627ddcfULL, 0x1a3bc84c17b1d542ULL, 0x20caba5f1d9e4a93ULL,
    0x547eb47b7282ee9cULL, 0xe99e619a4f23aa43ULL, 0x6405fa00e2ec94d4ULL,
    0xde83bc408dd3dd04ULL, 0x9624ab50b148d445ULL, 0x3badd624dd9b0957ULL,
    0xe54ca5d70a80e5d6ULL, 0x5e9fcf4ccd211f4cULL, 0x7647c3200069671fULL,
    0x29ecd9f40041e073ULL, 0xf468107100525890ULL, 0x7182148d4066eeb4ULL,
    0xc6f14cd848405530ULL, 0xb8ada00e5a506a7cULL, 0xa6d90811f0e4851cULL,
    0x908f4a166d1da663ULL, 0x9a598e4e043287feULL, 0x40eff1e1853f29fdULL,
    0xd12bee59e68ef47cULL, 0x82bb74f8301958ceULL, 0xe36a52363c1faf01ULL,
    0xdc44e6c3cb279ac1ULL, 0x29ab103a5ef8c0b9ULL, 0x7415d448f6b6f0e7ULL,
    0x111b495b3464ad21ULL, 0xcab10dd900beec34ULL, 0x3d5d514f40eea742ULL,
    0x0cb4a5a3112a5112ULL, 0x47f0e785eaba72abULL, 0x59ed216765690f56ULL,
    0x306869c13ec3532cULL, 0x1e414218c73a13fbULL, 0xe5d1929ef90898faULL,
    0xdf45f746b74abf39ULL, 0x6b8bba8c328eb783ULL, 0x066ea92f3f326564ULL,
    0xc80a537b0efefebdULL, 0xbd06742ce95f5f36ULL, 0x2c48113823b73704ULL,
    0xf75a15862ca504c5ULL, 0x9a984d73dbe722fbULL, 0xc13e60d0d2e0ebbaULL,
    0x318df905079926a8ULL, 0xfdf17746497f7052ULL, 0xfeb6ea8bedefa633ULL,
    0xfe64a52ee96b8fc0ULL, 0x3dfdce7aa3c673b0ULL, 0x06bea10ca65c084eULL,
    0x486e494fcff30a62ULL, 0x5a89dba3c3efccfaULL, 0xf89629465a75e01cULL,
    0xf6bbb397f1135823ULL, 0x746aa07ded582e2cULL, 0xa8c2a44eb4571cdcULL,
    0x92f34d62616ce413ULL, 0x77b020baf9c81d17ULL, 0x0ace1474dc1d122eULL,
    0x0d819992132456baULL, 0x10e1fff697ed6c69ULL, 0xca8d3ffa1ef463c1ULL,
    0xbd308ff8a6b17cb2ULL, 0xac7cb3f6d05ddbdeULL, 0x6bcdf07a423aa96bULL,
    0x86c16c98d2c953c6ULL, 0xe871c7bf077ba8b7ULL, 0x11471cd764ad4972ULL,
    0xd598e40d3dd89bcfULL, 0x4aff1d108d4ec2c3ULL, 0xcedf722a585139baULL,
    0xc2974eb4ee658828ULL, 0x733d226229feea32ULL, 0x0806357d5a3f525fULL,
    0xca07c2dcb0cf26f7ULL, 0xfc89b393dd02f0b5ULL, 0xbbac2078d443ace2ULL,
    0xd54b944b84aa4c0dULL, 0x0a9e795e65d4df11ULL, 0x4d4617b5ff4a16d5ULL,
    0x504bced1bf8e4e45ULL, 0xe45ec2862f71e1d6ULL, 0x5d767327bb4e5a4cULL,
    0x3a6a07f8d510f86fULL, 0x890489f70a55368bULL, 0x2b45ac74ccea842eULL,
    0x3b0b8bc90012929dULL, 0x09ce6ebb40173744ULL, 0xcc420a6a101d0515ULL,
    0x9fa946824a12232dULL, 0x47939822dc96abf9ULL, 0x59787e2b93bc56f7ULL,
    0x57eb4edb3c55b65aULL, 0xede622920b6b23f1ULL, 0xe95fab368e45ecedULL,
    0x11dbcb0218ebb414ULL, 0xd652bdc29f26a119ULL, 0x4be76d3346f0495fULL,
    0x6f70a4400c562ddbULL, 0xcb4ccd500f6bb952ULL, 0x7e2000a41346a7a7ULL,
    0x8ed400668c0c28c8ULL, 0x728900802f0f32faULL, 0x4f2b40a03ad2ffb9ULL,
    0xe2f610c84987bfa8ULL, 0x0dd9ca7d2df4d7c9ULL, 0x91503d1c79720dbbULL,
    0x75a44c6397ce912aULL, 0xc986afbe3ee11abaULL, 0xfbe85badce996168ULL,
    0xfae27299423fb9c3ULL, 0xdccd879fc967d41aULL, 0x5400e987bbc1c920ULL,
    0x290123e9aab23b68ULL, 0xf9a0b6720aaf6521ULL, 0xf808e40e8d5b3e69ULL,
    0xb60b1d1230b20e04ULL, 0xb1c6f22b5e6f48c2ULL, 0x1e38aeb6360b1af3ULL,
    0x25c6da63c38de1b0ULL, 0x579c487e5a38ad0eULL, 0x2d835a9df0c6d851ULL,
    0xf8e431456cf88e65ULL, 0x1b8e9ecb641b58ffULL, 0xe272467e3d222f3fULL,
    0x5b0ed81dcc6abb0fULL, 0x98e947129fc2b4e9ULL, 0x3f2398d747b36224ULL,
    0x8eec7f0d19a03aadULL, 0x1953cf68300424acULL, 0x5fa8c3423c052dd7ULL,
    0x3792f412cb06794dULL, 0xe2bbd88bbee40bd0ULL, 0x5b6aceaeae9d0ec4ULL,
    0xf245825a5a445275ULL, 0xeed6e2f0f0d56712ULL, 0x55464dd69685606bULL,
    0xaa97e14c3c26b886ULL, 0xd53dd99f4b3066a8ULL, 0xe546a8038efe4029ULL,
    0xde98520472bdd033ULL, 0x963e66858f6d4440ULL, 0xdde7001379a44aa8ULL,
    0x5560c018580d5d52ULL, 0xaab8f01e6e10b4a6ULL, 0xcab3961304ca70e8ULL,
    0x3d607b97c5fd0d22ULL, 0x8cb89a7db77c506aULL, 0x77f3608e92adb242ULL,
    0x55f038b237591ed3ULL, 0x6b6c46dec52f6688ULL, 0x2323ac4b3b3da015ULL,
    0xabec975e0a0d081aULL, 0x96e7bd358c904a21ULL, 0x7e50d64177da2e54ULL,
    0xdde50bd1d5d0b9e9ULL, 0x955e4ec64b44e864ULL, 0xbd5af13bef0b113eULL,
    0xecb1ad8aeacdd58eULL, 0x67de18eda5814af2ULL, 0x80eacf948770ced7ULL,
    0xa1258379a94d028dULL, 0x096ee45813a04330ULL, 0x8bca9d6e188853fcULL,
    0x775ea264cf55347eULL, 0x95364afe032a819eULL, 0x3a83ddbd83f52205ULL,
    0xc4926a9672793543ULL, 0x75b7053c0f178294ULL, 0x5324c68b12dd6339ULL,
    0xd3f6fc16ebca5e04ULL, 0x88f4bb1ca6bcf585ULL, 0x2b31e9e3d06c32e6ULL,
    0x3aff322e62439fd0ULL, 0x09befeb9fad487c3ULL, 0x4c2ebe687989a9b4ULL,
    0x0f9d37014bf60a11ULL, 0x538484c19ef38c95ULL, 0x2865a5f206b06fbaULL,
    0xf93f87b7442e45d4ULL, 0xf78f69a51539d749ULL, 0xb573440e5a884d1cULL,
    0x31680a88f8953031ULL, 0xfdc20d2b36ba7c3eULL, 0x3d32907604691b4dULL,
    0xa63f9a49c2c1b110ULL, 0x0fcf80dc33721d54ULL, 0xd3c36113404ea4a9ULL,
    0x645a1cac083126eaULL, 0x3d70a3d70a3d70a4ULL, 0xcccccccccccccccdULL,
    0x0000000000000000ULL, 0x0000000000000000ULL, 0x0000000000000000ULL,
    0x0000000000000000ULL, 0x0000000000000000ULL, 0x0000000000000000ULL,
    0x0000000000000000ULL, 0x0000000000000000ULL, 0x0000000000000000ULL,
    0x0000000000000000ULL, 0x0000000000000000ULL, 0x0000000000000000ULL,
    0x0000000000000000ULL, 0x0000000000000000ULL, 0x0000000000000000ULL,
    0x0000000000000000ULL, 0x0000000000000000ULL, 0x0000000000000000ULL,
    0x0000000000000000ULL, 0x0000000000000000ULL, 0x0000000000000000ULL,
    0x0000000000000000ULL, 0x0000000000000000ULL, 0x0000000000000000ULL,
    0x0000000000000000ULL, 0x0000000000000000ULL, 0x0000000000000000ULL,
    0x0000000000000000ULL, 0x4000000000000000ULL, 0x5000000000000000ULL,
    0xa400000000000000ULL, 0x4d00000000000000ULL, 0xf020000000000000ULL,
    0x6c28000000000000ULL, 0xc732000000000000ULL, 0x3c7f400000000000ULL,
    0x4b9f100000000000ULL, 0x1e86d40000000000ULL, 0x1314448000000000ULL,
    0x17d955a000000000ULL, 0x5dcfab0800000000ULL, 0x5aa1cae500000000ULL,
    0xf14a3d9e40000000ULL, 0x6d9ccd05d0000000ULL, 0xe4820023a2000000ULL,
    0xdda2802c8a800000ULL, 0xd50b2037ad200000ULL, 0x4526f422cc340000ULL,
    0x9670b12b7f410000ULL, 0x3c0cdd765f114000ULL, 0xa5880a69fb6ac800ULL,
    0x8eea0d047a457a00ULL, 0x72a4904598d6d880ULL, 0x47a6da2b7f864750ULL,
    0x999090b65f67d924ULL, 0xfff4b4e3f741cf6dULL, 0xbff8f10e7a8921a4ULL,
    0xaff72d52192b6a0dULL, 0x9bf4f8a69f764490ULL, 0x02f236d04753d5b4ULL,
    0x01d762422c946590ULL, 0x424d3ad2b7b97ef5ULL, 0xd2e0898765a7deb2ULL,
    0x63cc55f49f88eb2fULL, 0x3cbf6b71c76b25fbULL, 0x8bef464e3945ef7aULL,
    0x97758bf0e3cbb5acULL, 0x3d52eeed1cbea317ULL, 0x4ca7aaa863ee4bddULL,
    0x8fe8caa93e74ef6aULL, 0xb3e2fd538e122b44ULL, 0x60dbbca87196b616ULL,
    0xbc8955e946fe31cdULL, 0x6babab6398bdbe41ULL, 0xc696963c7eed2dd1ULL,
    0xfc1e1de5cf543ca2ULL, 0x3b25a55f43294bcbULL, 0x49ef0eb713f39ebeULL,
    0x6e3569326c784337ULL, 0x49c2c37f07965404ULL, 0xdc33745ec97be906ULL,
    0x69a028bb3ded71a3ULL, 0xc40832ea0d68ce0cULL, 0xf50a3fa490c30190ULL,
    0x792667c6da79e0faULL, 0x577001b891185938ULL, 0xed4c0226b55e6f86ULL,
    0x544f8158315b05b4ULL, 0x696361ae3db1c721ULL, 0x03bc3a19cd1e38e9ULL,
    0x04ab48a04065c723ULL, 0x62eb0d64283f9c76ULL, 0x3ba5d0bd324f8394ULL,
    0xca8f44ec7ee36479ULL, 0x7e998b13cf4e1ecbULL, 0x9e3fedd8c321a67eULL,
    0xc5cfe94ef3ea101eULL, 0xbba1f1d158724a12ULL, 0x2a8a6e45ae8edc97ULL,
    0xf52d09d71a3293bdULL, 0x593c2626705f9c56ULL, 0x6f8b2fb00c77836cULL,
    0x0b6dfb9c0f956447ULL, 0x4724bd4189bd5eacULL, 0x58edec91ec2cb657ULL,
    0x2f2967b66737e3edULL, 0xbd79e0d20082ee74ULL, 0xecd8590680a3aa11ULL,
    0xe80e6f4820cc9495ULL, 0x3109058d147fdcddULL, 0xbd4b46f0599fd415ULL,
    0x6c9e18ac7007c91aULL, 0x03e2cf6bc604ddb0ULL, 0x84db8346b786151cULL,
    0xe612641865679a63ULL, 0x4fcb7e8f3f60c07eULL, 0xe3be5e330f38f09dULL,
    0x5cadf5bfd3072cc5ULL, 0x73d9732fc7c8f7f6ULL, 0x2867e7fddcdd9afaULL,
    0xb281e1fd541501b8ULL, 0x1f225a7ca91a4226ULL, 0x3375788de9b06958ULL,
    0x0052d6b1641c83aeULL, 0xc0678c5dbd23a49aULL, 0xf840b7ba963646e0ULL,
    0xb650e5a93bc3d898ULL, 0xa3e51f138ab4cebeULL, 0xc66f336c36b10137ULL,
    0xb80b0047445d4184ULL, 0xa60dc059157491e5ULL, 0x87c89837ad68db2fULL,
    0x29babe4598c311fbULL, 0xf4296dd6fef3d67aULL, 0x1899e4a65f58660cULL,
    0x5ec05dcff72e7f8fULL, 0x76707543f4fa1f73ULL, 0x6a06494a791c53a8ULL,
    0x0487db9d17636892ULL, 0x45a9d2845d3c42b6ULL, 0x0b8a2392ba45a9b2ULL,
    0x8e6cac7768d7141eULL, 0x3207d795430cd926ULL, 0x7f44e6bd49e807b8ULL,
    0x5f16206c9c6209a6ULL, 0x36dba887c37a8c0fULL, 0xc2494954da2c9789ULL,
    0xf2db9baa10b7bd6cULL, 0x6f92829494e5acc7ULL, 0xcb772339ba1f17f9ULL,
    0xff2a760414536efbULL, 0xfef5138519684abaULL, 0x7eb258665fc25d69ULL,
    0xef2f773ffbd97a61ULL, 0xaafb550ffacfd8faULL, 0x95ba2a53f983cf38ULL,
    0xdd945a747bf26183ULL, 0x94f971119aeef9e4ULL, 0x7a37cd5601aab85dULL,
    0xac62e055c10ab33aULL, 0x577b986b314d6009ULL, 0xed5a7e85fda0b80bULL,
    0x14588f13be847307ULL, 0x596eb2d8ae258fc8ULL, 0x6fca5f8ed9aef3bbULL,
    0x25de7bb9480d5854ULL, 0xaf561aa79a10ae6aULL, 0x1b2ba1518094da04ULL,
    0x90fb44d2f05d0842ULL, 0x353a1607ac744a53ULL, 0x42889b8997915ce8ULL,
    0x69956135febada11ULL, 0x43fab9837e699095ULL, 0x94f967e45e03f4bbULL,
    0x1d1be0eebac278f5ULL, 0x6462d92a69731732ULL, 0x7d7b8f7503cfdcfeULL,
    0x5cda735244c3d43eULL, 0x3a0888136afa64a7ULL, 0x088aaa1845b8fdd0ULL,
    0x8aad549e57273d45ULL, 0x36ac54e2f678864bULL, 0x84576a1bb416a7ddULL,
    0x656d44a2a11c51d5ULL, 0x9f644ae5a4b1b325ULL, 0x873d5d9f0dde1feeULL,
    0xa90cb506d155a7eaULL, 0x09a7f12442d588f2ULL, 0x0c11ed6d538aeb2fULL,
    0x8f1668c8a86da5faULL, 0xf96e017d694487bcULL, 0x37c981dcc395a9acULL,
    0x85bbe253f47b1417ULL, 0x93956d7478ccec8eULL, 0x387ac8d1970027b2ULL,
    0x06997b05fcc0319eULL, 0x441fece3bdf81f03ULL, 0xd527e81cad7626c3ULL,
    0x8a71e223d8d3b074ULL, 0xf6872d5667844e49ULL, 0xb428f8ac016561dbULL,
    0xe13336d701beba52ULL, 0xecc0024661173473ULL, 0x27f002d7f95d0190ULL,
    0x31ec038df7b441f4ULL, 0x7e67047175a15271ULL, 0x0f0062c6e984d386ULL,
    0x52c07b78a3e60868ULL, 0xa7709a56ccdf8a82ULL, 0x88a66076400bb691ULL,
    0x6acff893d00ea435ULL, 0x0583f6b8c4124d43ULL, 0xc3727a337a8b704aULL,
    0x744f18c0592e4c5cULL, 0x1162def06f79df73ULL, 0x8addcb5645ac2ba8ULL,
    0x6d953e2bd7173692ULL, 0xc8fa8db6ccdd0437ULL, 0x1d9c9892400a22a2ULL,
    0x2503beb6d00cab4bULL, 0x2e44ae64840fd61dULL, 0x5ceaecfed289e5d2ULL,
    0x7425a83e872c5f47ULL, 0xd12f124e28f77719ULL, 0x82bd6b70d99aaa6fULL,
    0x636cc64d1001550bULL, 0x3c47f7e05401aa4eULL, 0x65acfaec34810a71ULL,
    0x7f1839a741a14d0dULL, 0x1ede48111209a050ULL, 0x934aed0aab460432ULL,
    0xf81da84d5617853fULL, 0x36251260ab9d668eULL, 0xc1d72b7c6b426019ULL,
    0xb24cf65b8612f81fULL, 0xdee033f26797b627ULL, 0x169840ef017da3b1ULL,
    0x8e1f289560ee864eULL, 0xf1a6f2bab92a27e2ULL, 0xae10af696774b1dbULL,
    0xacca6da1e0a8ef29ULL, 0x17fd090a58d32af3ULL, 0xddfc4b4cef07f5b0ULL,
    0x4abdaf101564f98eULL, 0x9d6d1ad41abe37f1ULL, 0x84c86189216dc5edULL,
    0x32fd3cf5b4e49bb4ULL, 0x3fbc8c33221dc2a1ULL, 0x0fabaf3feaa5334aULL,
    0x29cb4d87f2a7400eULL, 0x743e20e9ef511012ULL, 0x914da9246b255416ULL,
    0x1ad089b6c2f7548eULL, 0xa184ac2473b529b1ULL, 0xc9e5d72d90a2741eULL,
    0x7e2fa67c7a658892ULL, 0xddbb901b98feeab7ULL, 0x552a74227f3ea565ULL,
    0xd53a88958f87275fULL, 0x8a892abaf368f137ULL, 0x2d2b7569b0432d85ULL,
    0x9c3b29620e29fc73ULL, 0x8349f3ba91b47b8fULL, 0x241c70a936219a73ULL,
    0xed238cd383aa0110ULL, 0xf4363804324a40aaULL, 0xb143c6053edcd0d5ULL,
    0xdd94b7868e94050aULL, 0xca7cf2b4191c8326ULL, 0xfd1c2f611f63a3f0ULL,
    0xbc633b39673c8cecULL, 0xd5be0503e085d813ULL, 0x4b2d8644d8a74e18ULL,
    0xddf8e7d60ed1219eULL, 0xcabb90e5c942b503ULL, 0x3d6a751f3b936243ULL,
    0x0cc512670a783ad4ULL, 0x27fb2b80668b24c5ULL, 0xb1f9f660802dedf6ULL,
    0x5e7873f8a0396973ULL, 0xdb0b487b6423e1e8ULL, 0x91ce1a9a3d2cda62ULL,
    0x7641a140cc7810fbULL, 0xa9e904c87fcb0a9dULL, 0x546345fa9fbdcd44ULL,
    0xa97c177947ad4095ULL, 0x49ed8eabcccc485dULL, 0x5c68f256bfff5a74ULL,
    0x73832eec6fff3111ULL, 0xc831fd53c5ff7eabULL, 0xba3e7ca8b77f5e55ULL,
    0x28ce1bd2e55f35ebULL, 0x7980d163cf5b81b3ULL, 0xd7e105bcc332621fULL,
    0x8dd9472bf3fefaa7ULL, 0xb14f98f6f0feb951ULL, 0x6ed1bf9a569f33d3ULL,
    0x0a862f80ec4700c8ULL, 0xcd27bb612758c0faULL, 0x8038d51cb897789cULL,
    0xe0470a63e6bd56c3ULL, 0x1858ccfce06cac74ULL, 0x0f37801e0c43ebc8ULL,
    0xd30560258f54e6baULL, 0x47c6b82ef32a2069ULL, 0x4cdc331d57fa5441ULL,
    0xe0133fe4adf8e952ULL, 0x58180fddd97723a6ULL, 0x570f09eaa7ea7648ULL,
};
const double kExact10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
const uint64_t kPow10u[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
// clang-format on

// Number of ASCII digits at the start of the 16 bytes at p.
inline unsigned leadingDigits(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i lo = _mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1));
  const __m128i hi = _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1));
  const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(lo, hi)));
  return static_cast<unsigned>(__builtin_ctz(~mask));  // at most 16
}

// Value of the n (1 to 8) digits at p, 8 bytes being readable there: the
// digits are moved to the top of a word padded with '0' below, then paired
// up in three multiplications.
inline uint64_t digitsValue(const char* p, unsigned n) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  w <<= 8 * (8 - n);
  if (n < 8) w |= 0x3030303030303030ULL >> (8 * n);
  w -= 0x3030303030303030ULL;
  w = w * 10 + (w >> 8);
  w = (((w & 0x000000FF000000FFULL) * 0x000F424000000064ULL) +
       (((w >> 16) & 0x000000FF000000FFULL) * 0x0000271000000001ULL)) >>
      32;
  return static_cast<uint32_t>(w);
}

// Appends the run of digits at p to w; returns its length (the digits past
// the 19th leave w meaningless, which the caller refuses by the count).
inline unsigned takeDigits(const char*& p, uint64_t& w) {
  unsigned total = 0;
  for (;;) {
    const unsigned n = leadingDigits(p);
    const unsigned first = n > 8 ? 8 : n;
    if (first > 0) w = w * kPow10u[first] + digitsValue(p, first);
    if (n > 8) w = w * kPow10u[n - 8] + digitsValue(p + 8, n - 8);
    p += n;
    total += n;
    if (n < 16 || total > 19) return total;
  }
}

// w * 10^q for w != 0 with at most 19 digits, correctly rounded; false for
// an infinite result.
__attribute__((always_inline)) inline bool eiselLemire(uint64_t w, int q, double& out) {
  const int lz = __builtin_clzll(w);
  w <<= lz;
  const unsigned index = static_cast<unsigned>(q - kMinQ);
  const unsigned __int128 first = static_cast<unsigned __int128>(w) * kPow5Hi[index];
  uint64_t hi = static_cast<uint64_t>(first >> 64);
  uint64_t lo = static_cast<uint64_t>(first);
  // Only when the bits below the 55 kept ones are all set can the lower
  // half of the power change them.
  if (((hi + 1) & 0x1FF) == 0) {
    const unsigned __int128 second = static_cast<unsigned __int128>(w) * kPow5Lo[index];
    const uint64_t carry = static_cast<uint64_t>(second >> 64);
    lo += carry;
    if (lo < carry) ++hi;
  }
  const int upper = static_cast<int>(hi >> 63);
  const int shift = upper + 9;
  uint64_t mantissa = hi >> shift;
  int power2 = (((152170 + 65536) * q) >> 16) + 63 + upper - lz + 1023;
  // One test sets apart both ends of the exponent range.
  if (static_cast<unsigned>(power2 - 1) >= 0x7FD) {
    if (power2 > 0) {
      // Near the largest double: a rounding up may give infinity.
      mantissa += mantissa & 1;
      mantissa >>= 1;
      const uint64_t bits = mantissa + (static_cast<uint64_t>(power2 - 1) << 52);
      if (bits >= (uint64_t(0x7FF) << 52)) return false;
      std::memcpy(&out, &bits, sizeof out);
      return true;
    }
    // Subnormal (the files of very weakly linked SNPs hold such values): the
    // bits below the smallest exponent go, then the rest rounds; a carry
    // into bit 52 gives the smallest normal number, whose bits these are.
    // No tie is possible this far from q = 0.
    const int drop = 1 - power2;
    mantissa = drop >= 64 ? 0 : mantissa >> drop;
    mantissa += mantissa & 1;
    mantissa >>= 1;
    std::memcpy(&out, &mantissa, sizeof out);
    return true;
  }
  // Exactly half way between two doubles (possible only for small q): round
  // to even, not up. The low half, almost never this small, is tested
  // first.
  if (__builtin_expect(lo <= 1, 0)) {
    if (q >= -4 && q <= 23 && (mantissa & 3) == 1 && (mantissa << shift) == hi) {
      mantissa &= ~uint64_t(1);
    }
  }
  mantissa += mantissa & 1;
  mantissa >>= 1;
  // Adding the 53-bit mantissa, its leading bit included, to the exponent
  // field below also carries a rounding up to the next power of two, which
  // stays finite this far from the largest exponent.
  const uint64_t bits = mantissa + (static_cast<uint64_t>(power2 - 1) << 52);
  std::memcpy(&out, &bits, sizeof out);
  return true;
}

// Digit mask of the 32 bytes at p: bit i set when p[i] is an ASCII digit.
// Digits are the bytes that land above 117 once 0x46 is added ('9' on 127):
// one addition and one comparison per 16 bytes.
inline uint64_t digitMask32(const char* p) {
  const __m128i shift = _mm_set1_epi8(0x7F - '9');
  const __m128i floor = _mm_set1_epi8(0x7F - 10);
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const unsigned ma =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_add_epi8(a, shift), floor)));
  const unsigned mb =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_add_epi8(b, shift), floor)));
  return ma | (static_cast<uint64_t>(mb) << 16);
}

// The n (0 to 16) digits at p followed by 16 - n zeros, as one number: the
// digits are paired, then grouped by fours and eights in SSE2 multiply-adds
// (16 bytes readable at p). Callgrind, bench_decimal in full precision,
// 2026-12-13: 132 instructions a value, against 156 with 8-digit words.
inline uint64_t sixteenDigits(const char* p, uint64_t n) {
  // 16 bytes set, then 16 clear: the 16 from 16 - n keep the first n.
  static const int8_t kKeep[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                   0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};
  const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeep + 16 - n));
  const __m128i digits = _mm_and_si128(
      _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8('0')), keep);
  // Each 16-bit lane times 10 * 256 + 1 holds its pair's value in its high
  // byte: first digit * 10 + second (the first is the low byte). The empty
  // asm keeps it one multiplication, which GCC would spell as five shifts and
  // additions.
  __m128i tenOne = _mm_set1_epi16(0x0A01);
  __asm__("" : "+x"(tenOne));
  const __m128i pairs = _mm_srli_epi16(_mm_mullo_epi16(digits, tenOne), 8);
  const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));
  const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(0x00012710));
  // The first eight times 10^8 plus the second, in the low 64-bit lane.
  const __m128i high = _mm_mul_epu32(eights, _mm_set_epi32(0, 0, 0, 100000000));
  return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_add_epi64(high, _mm_srli_epi64(eights, 32))));
}

// The general form, digit run by digit run; kept out of line so that the
// written forms' path stays short.
__attribute__((noinline)) const char* readGeneral(const char* p, double& value);

// v with its sign bit set when negative: neighbouring values' signs are as
// good as random, so the sign is set on the bits, not by a branch.
inline double withSign(double v, bool negative) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  bits |= static_cast<uint64_t>(negative) << 63;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// The double nearest to w * 10^q, with its sign, into value; false where the
// fast paths cannot decide it (the caller then falls back). Mantissas above
// 2^53, those of full precision, go to the product at once.
__attribute__((always_inline)) inline bool compose(uint64_t w, int q, bool negative,
                                                   double& value) {
  double v = 0.0;
  if (w <= (uint64_t(1) << 53) && static_cast<unsigned>(q + 22) <= 44) {
    // Both operands exact (zero too): one correctly rounded operation.
    v = static_cast<double>(w);
    v = q < 0 ? v / kExact10[-q] : v * kExact10[q];
  } else if (w != 0 && (static_cast<unsigned>(q - kMinQ) > unsigned(kMaxQ - kMinQ) ||
                        !eiselLemire(w, q, v))) {
    return false;
  }
  value = withSign(v, negative);
  return true;
}

}  // namespace

namespace {

// The forms LD files are written in: d.digits (up to 18 of them) with an
// optional signed exponent of one to three digits, and a lone digit ("0",
// "1"). Their branches follow the file's runs of like values; the rest takes
// the general path.
__attribute__((always_inline)) inline const char* readWritten(const char* p, double& value) {
  const bool negative = *p == '-';
  const char* const s = p + (negative ? 1 : 0);
  const uint64_t mask = digitMask32(s);
  // A digit and a point, tested at once: "d." less "0." is d (a borrow from
  // below '0' or any other second byte leaves more than 9).
  uint16_t head;
  std::memcpy(&head, s, 2);
  const uint64_t lead = static_cast<uint16_t>(head - ('0' | ('.' << 8)));
  if (lead > 9) {
    if ((mask & 3) != 1 || (s[1] | 0x20) == 'e') return readGeneral(p, value);
    value = withSign(static_cast<double>(s[0] - '0'), negative);
    return s + 1;
  }
  // 64 bits wide, as the addresses it moves.
  const uint64_t fracLen = static_cast<unsigned>(__builtin_ctzll(~(mask >> 2)));
  uint64_t w;
  int q;
  if (fracLen - 9 <= 7) {
    // 9 to 16 digits, full precision's form, are taken as 16, zeros after
    // the last: the product below is exact for any mantissa below 2^64.
    w = lead * 10000000000000000ULL + sixteenDigits(s + 2, static_cast<unsigned>(fracLen));
    q = -16;
  } else if (fracLen <= 8) {
    w = lead * kPow10u[fracLen] +
        (fracLen == 0 ? 0 : digitsValue(s + 2, static_cast<unsigned>(fracLen)));
    q = -static_cast<int>(fracLen);
  } else if (fracLen <= 18) {
    w = (lead * 10000000000000000ULL + sixteenDigits(s + 2, 16)) * kPow10u[fracLen - 16] +
        digitsValue(s + 18, static_cast<unsigned>(fracLen - 16));
    q = -static_cast<int>(fracLen);
  } else {
    return readGeneral(p, value);
  }
  const char* e = s + 2 + fracLen;
  // The exponent's letter and sign, as printf and to_chars write them, tested
  // as one 16-bit word: "e+" and "e-" less "e+" leave 0 and 2 * 256.
  uint16_t mark;
  std::memcpy(&mark, e, 2);
  const unsigned tail = static_cast<uint16_t>((mark | 0x20) - ('e' | ('+' << 8)));
  if ((tail & ~0x200u) == 0) {
    // Two or three digits (one is taken too).
    const unsigned len = static_cast<unsigned>(__builtin_ctzll(~(mask >> (fracLen + 4))));
    if (len - 1 > 2) return readGeneral(p, value);
    // The digits moved to the top of a word, zeros above them: hundreds from
    // byte 1, the last two paired by one multiplication.
    uint32_t d;
    std::memcpy(&d, e + 2, 4);
    static const uint32_t kMove[4] = {0, 1u << 24, 1u << 16, 1u << 8};
    d = (d - 0x30303030u) * kMove[len];
    const int exponent = static_cast<int>(((d >> 8) & 0xFF) * 100 + ((d * 0xA01u) >> 24));
    q += tail == 0 ? exponent : -exponent;
    e += 2 + len;
  } else if ((*e | 0x20) == 'e') {
    return readGeneral(p, value);
  }
  if (!compose(w, q, negative, value)) return nullptr;
  return e;
}

}  // namespace

const char* readDecimal(const char* p, double& value) { return readWritten(p, value); }

size_t readDecimalRun(const char*& p, const char* end, double* out, size_t max) {
  const char* s = p;
  double* v = out;
  double* const last = out + max;
  while (v != last && s != end) {
    // The next value starts after the first blank, found from two loads and
    // not from the end of this value's reading, so that the next reading
    // starts before this one ends. CPU time of the read (bench_input's CPU s,
    // best of 32 reads), 5,000 SNPs, 2026-12-13: 0.325 s in full precision
    // and 0.248 s with 6 digits, against 0.341 s and 0.269 s when the next
    // start waits for the end of this value.
    // A value of 32 bytes or more ends the run.
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
    const uint64_t blanks =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, blank))) |
        (uint64_t(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, blank)))) << 16);
    const char* const next =
        s + static_cast<unsigned>(__builtin_ctzll(blanks | (uint64_t(1) << 32)));
    const char* q = readWritten(s, *v);
    if (q != next || blanks == 0) break;
    ++v;
    s = next + 1;
  }
  p = s;
  return static_cast<size_t>(v - out);
}

namespace {

const char* readGeneral(const char* p, double& value) {
  const bool negative = *p == '-';
  if (negative) ++p;
  const char* const start = p;
  while (*p == '0') ++p;
  uint64_t w = 0;
  unsigned digits = takeDigits(p, w);
  int scale = 0;  // digits after the decimal point
  bool any = p != start;
  if (*p == '.') {
    ++p;
    const char* const fraction = p;
    if (w == 0) {
      while (*p == '0') ++p;
      scale = static_cast<int>(p - fraction);
    }
    const unsigned n = takeDigits(p, w);
    digits += n;
    scale += static_cast<int>(n);
    any = any || p != fraction;
  }
  if (!any || digits > 19) return nullptr;
  int exponent = 0;
  if (*p == 'e' || *p == 'E') {
    const char* e = p + 1;
    const bool minus = *e == '-';
    if (*e == '-' || *e == '+') ++e;
    if (unsigned(*e - '0') >= 10) return nullptr;
    while (unsigned(*e - '0') < 10) {
      if (exponent < 10000) exponent = 10 * exponent + int(*e - '0');
      ++e;
    }
    if (minus) exponent = -exponent;
    p = e;
  }
  if (!compose(w, exponent - scale, negative, value)) return nullptr;
  return p;
}
}  // namespace
